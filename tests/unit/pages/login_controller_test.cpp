/*
 * Runs the login screen through the navigator, with a cloud the tests answer by hand and a clock
 * they move themselves. Opening the screen sends a request for a scan code, and a WAITING answer
 * starts one poll per second. The status a poll brings back then signs the member in, marks the
 * code as spent or ends the polling. Results are read from the screen's view and from the rig
 * state it shares with the tests: the cache, the toasts and the list of sent requests. The screen
 * has to be opened before a request can be answered, and polls go out only when the clock is
 * advanced.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.hpp"
#include "pages/login/login_controller.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::cloudData;
using testing::cloudReply;

class LoginTest : public ::testing::Test, public testing::ScreenRig {
 protected:
  LoginTest() {
    // The navigator owns the screen; login is only a borrowed pointer to the newest one. It
    // dangles once that screen is replaced or cleared, so a test must not use it after leaving the
    // login screen.
    navigator.setFactory(routes::login, [this](const Route&) {
      auto screen = std::make_unique<LoginController>(services, api.user);
      login = screen.get();
      return screen;
    });
  }
  LoginController& open() {
    navigator.reLaunch(routes::login);
    return *login;
  }
  // Requests the login screen sent, by path.
  std::vector<std::string> paths() const {
    std::vector<std::string> result;
    // Keeps the part from the first "/api" on, so the checks do not depend on the host. A URL
    // without "/api" would make substr throw.
    for (const auto& sent : http.sent()) result.push_back(sent.request.url.substr(sent.request.url.find("/api")));
    return result;
  }
  Json lastBody() const { return *parseJson(*http.sent().back().request.body); }
  // The scanId is the same for every status, so the expected code content can be written as fixed
  // text.
  static Json scan(const char* status) { return Json{{"scanId", "a1b2"}, {"status", status}}; }

  // The cloud answers the newest request; its answer is handled on the next loop turn.
  void answer(const HttpOutcome& outcome) {
    // Only the newest request is answered and older ones stay open. A test with several polls in
    // flight picks one by its id through http.answer instead.
    http.answerLatest(outcome);
    loop.runReady();
  }

  LoginController* login = nullptr;
};

TEST_F(LoginTest, TheCodeShowsInitBeforeTheAnswerThenTheScanCodeAndPollsEverySecond) {
  LoginController& screen = open();
  EXPECT_EQ(screen.qrContent(), R"({"status":"INIT"})");
  EXPECT_GT(screen.view()["qr"]["size"].get<int>(), 0);
  answer(cloudData(scan("WAITING")));
  EXPECT_EQ(screen.qrContent(), R"({"scanId":"a1b2","status":"WAITING"})");
  EXPECT_EQ(screen.view()["qr"]["content"], screen.qrContent());

  // 999 ms and then 1 ms pin the period to exactly 1000 ms, and show that the WAITING answer
  // itself sends no poll.
  loop.advance(999);
  EXPECT_EQ(http.sent().size(), 1u);
  loop.advance(1);
  ASSERT_EQ(http.sent().size(), 2u);
  EXPECT_EQ(paths().back(), "/api/fitness/query/login/info");
  EXPECT_EQ(lastBody(), (Json{{"scanId", "a1b2"}}));
  // Ticks do not wait for earlier answers.
  loop.advance(2000);
  // One code request plus the polls at 1000, 2000 and 3000 ms. Only the first was answered, so
  // three are pending.
  EXPECT_EQ(http.sent().size(), 4u);
  EXPECT_EQ(http.pendingCount(), 3u);
}

TEST_F(LoginTest, SuccessStoresTheFiveKeysBeforeTheHomeScreenOpensOnce) {
  LoginController& screen = open();
  answer(cloudData(scan("WAITING")));
  loop.advance(1000);
  loop.advance(1000);  // two polls in flight
  const Json success = {{"status", "LOGIN_SUCCESS"},
                        {"token", "tok-1"},
                        {"expiresTime", "2027-01-01"},
                        {"userInfo", {{"userId", 31}, {"nickname", "Ann"}}},
                        {"settingInfo", {{"powerUnit", "lb"}}}};
  std::vector<std::string> seenWhenHomeOpened;
  // These checks run while the navigator builds the home screen, which is what proves the order:
  // had the screen navigated before storing, the token and user would still be missing here.
  navigator.setFactory(routes::home, [this](const Route&) {
    EXPECT_EQ(cache.getToken(), "tok-1");
    EXPECT_EQ(cache.getUserId(), 31);
    EXPECT_EQ(cache.getSettingInfo()["powerUnit"], "lb");
    EXPECT_EQ(cache.getTokenExpiresTime(), "2027-01-01");
    opened.push_back("home");
    return std::make_unique<testing::StandInScreen>();
  });
  (void)screen;
  // sent()[0] is the code request, so 1 and 2 are the polls. Both successes are handed in before
  // the loop runs, and the second must not open home again.
  http.answer(http.sent()[1].id, cloudData(success));
  http.answer(http.sent()[2].id, cloudData(success));
  loop.runReady();
  EXPECT_EQ(opened, (std::vector<std::string>{"home"}));
  EXPECT_EQ(topRoute(), "pages/home/index");
  loop.advance(5000);
  EXPECT_EQ(http.sent().size(), 3u);  // polling ended with the screen
}

// A sign-in the store cannot keep: the new member is at the console for this run, never the
// one before, and is told a restart asks for a new sign-in.
TEST_F(LoginTest, ASignInTheStoreCannotKeepHoldsForTheRunAndSaysSo) {
  // Member 45 is stored while writes still work, so falling back to the store would show 45 below
  // instead of 31.
  cache.setLoginSession("tok-old", 0, {{"userId", 45}}, Json::object());
  LoginController& screen = open();
  (void)screen;
  answer(cloudData(scan("WAITING")));
  keyValues.failWrites(true);
  loop.advance(1000);
  answer(cloudData({{"status", "LOGIN_SUCCESS"},
                    {"token", "tok-1"},
                    {"userInfo", {{"userId", 31}}},
                    {"settingInfo", {{"powerUnit", "lb"}}}}));
  EXPECT_EQ(cache.getUserId(), 31);
  EXPECT_EQ(cache.getToken(), "tok-1");
  // Without a toast the comparison gets an empty text and fails, rather than reading an empty
  // optional.
  EXPECT_EQ(toast.current() ? toast.current()->text : "", "登录信息无法保存在本机，重启后需重新登录");
}

// A session whose token cannot be sent is none: the code is spent and nobody is signed in, so
// the calls that follow do not all fail.
TEST_F(LoginTest, ASignInWhoseTokenCannotBeSentIsDroppedAndTheCodeIsSpent) {
  std::vector<std::string> logged;
  // The sink writes into a local vector, so the previous one must be back before the test returns.
  // An ASSERT in between could return early and skip that.
  const auto previous = log::setSink([&](log::Level, std::string_view line) { logged.emplace_back(line); });
  LoginController& screen = open();
  answer(cloudData(scan("WAITING")));
  loop.advance(1000);
  // A header value cannot hold a line break. The rest is an ordinary success, so the token alone
  // causes the refusal.
  answer(cloudData({{"status", "LOGIN_SUCCESS"},
                    {"token", "tok\r\nX-Injected: 1"},
                    {"userInfo", {{"userId", 31}}},
                    {"settingInfo", {{"powerUnit", "lb"}}}}));
  log::setSink(previous);
  EXPECT_EQ(cache.getUserId(), 0);
  EXPECT_EQ(cache.getToken(), "");
  EXPECT_EQ(topRoute(), "pages/login/index");
  EXPECT_FALSE(screen.polling());
  EXPECT_TRUE(screen.reloadFlag());
  // The cloud never said INVALID here; the screen sets it itself and keeps the scanId, ending in
  // the same state as a code the cloud calls spent.
  EXPECT_EQ(screen.qrContent(), R"({"scanId":"a1b2","status":"INVALID"})");
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& line) { return line.find("cannot be sent") != std::string::npos; }),
            1);
}

TEST_F(LoginTest, InvalidShowsTheHintAndARefreshTapFetchesANewCode) {
  LoginController& screen = open();
  answer(cloudData(scan("WAITING")));
  screen.tapCode();  // valid code: the tap does nothing
  EXPECT_EQ(http.sent().size(), 1u);
  loop.advance(1000);
  answer(cloudData(scan("INVALID")));
  EXPECT_TRUE(screen.reloadFlag());
  EXPECT_FALSE(screen.polling());
  EXPECT_EQ(screen.qrContent(), R"({"scanId":"a1b2","status":"INVALID"})");

  loop.advance(1000);  // the tap guard's window of the first tap is over
  screen.tapCode();
  screen.tapCode();  // a second tap within 1000 ms is dropped
  EXPECT_FALSE(screen.reloadFlag());
  // One code request, one poll, one new code request: neither the tap on the valid code nor the
  // doubled tap adds an entry.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/fitness/generate/scan/id", "/api/fitness/query/login/info",
                                               "/api/fitness/generate/scan/id"}));
}

TEST_F(LoginTest, NoNetworkShowsNoWifiAndARefusalLeavesTheCodeAsItWas) {
  LoginController& screen = open();
  answer(HttpOutcome::failed("connection refused"));
  EXPECT_EQ(screen.qrContent(), R"({"status":"NO_WIFI"})");
  EXPECT_FALSE(screen.polling());

  loop.advance(1000);
  screen.tapCode();
  answer(cloudReply({{"success", false}, {"msg", "busy"}, {"data", nullptr}}));
  // A refusal brings no code, so the status of the failed call before it stays. On a fresh screen
  // the same refusal leaves INIT.
  EXPECT_EQ(screen.qrContent(), R"({"status":"NO_WIFI"})");
  EXPECT_EQ(cloudToasts.shown, (std::vector<std::string>{"busy"}));
}

TEST_F(LoginTest, AnUnknownStatusStopsPollingAtTheNextTickWithoutChangingTheCode) {
  LoginController& screen = open();
  answer(cloudData(scan("WAITING")));
  loop.advance(1000);
  answer(cloudData(scan("SCANNED")));
  // The unknown status does not stop the timer itself. The next tick does, and sends nothing, so
  // the count stays at the code request and one poll.
  EXPECT_TRUE(screen.polling());
  loop.advance(1000);
  EXPECT_FALSE(screen.polling());
  EXPECT_EQ(http.sent().size(), 2u);
  EXPECT_EQ(screen.val()["status"], "WAITING");

  // The code and its status stay: no hint, and a tap asks for no new code.
  EXPECT_FALSE(screen.reloadFlag());
  EXPECT_FALSE(screen.view()["reloadFlag"].get<bool>());
  screen.tapCode();
  // Longer than the 30 s cap of the back-off, so a retry waiting in the background would have been
  // sent by now.
  loop.advance(60'000);
  EXPECT_EQ(http.sent().size(), 2u);
  EXPECT_EQ(screen.qrContent(), R"({"scanId":"a1b2","status":"WAITING"})");
  EXPECT_FALSE(screen.retrying());
}

TEST_F(LoginTest, ACodeThatDoesNotComeIsAskedForAgainWithBackOffUntilItDoes) {
  struct Case {
    const char* name;
    HttpOutcome outcome;
    const char* content;  // what the code shows meanwhile
    bool noNetworkText;
  };
  const Case cases[] = {
      {"no answer", HttpOutcome::failed("connection refused"), R"({"status":"NO_WIFI"})", true},
      {"an error status", HttpOutcome::reply(503, "unavailable"), R"({"status":"NO_WIFI"})", true},
      {"a refusal", cloudReply({{"success", false}, {"msg", "busy"}, {"data", nullptr}}), R"({"status":"INIT"})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginController& screen = open();
    std::vector<std::int64_t> waits;
    std::int64_t last = loop.now();
    for (int failure = 0; failure < 7; ++failure) {
      // The list of sent requests grows across failures and cases, so a retry is noticed as growth
      // and not by a fixed count.
      const std::size_t before = http.sent().size();
      answer(c.outcome);
      EXPECT_EQ(screen.qrContent(), c.content);
      // Compares two truths, so the same line demands the text after an outage and its absence
      // after a refusal.
      EXPECT_EQ(screen.view()["noNetwork"] == "网络异常，点击重试", c.noNetworkText);
      EXPECT_TRUE(screen.retrying());
      while (http.sent().size() == before) loop.advance(100);
      // The clock moves in steps of 100 ms, so a wait is measured up to the next multiple of 100:
      // a retry after 1050 ms would read as 1100.
      waits.push_back(loop.now() - last);
      last = loop.now();
      EXPECT_EQ(paths().back(), "/api/fitness/generate/scan/id");
    }
    // The wait doubles from 1000 ms with each failure. After 16000 the next would be 32000, which
    // the cap cuts to 30000, and the seventh failure shows that it stays there.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));

    // The service is back: the code shows, polling starts and nothing is asked again.
    answer(cloudData(scan("WAITING")));
    EXPECT_EQ(screen.qrContent(), R"({"scanId":"a1b2","status":"WAITING"})");
    EXPECT_EQ(screen.view()["noNetwork"], "");
    EXPECT_TRUE(screen.polling());
    EXPECT_FALSE(screen.retrying());
    navigator.clear();  // the next case starts on a fresh screen
  }
}

TEST_F(LoginTest, UnderNoWifiTheScreenSaysSoInBothLanguagesAndATapAsksAtOnce) {
  LoginController& screen = open();
  answer(HttpOutcome::failed("connection refused"));
  EXPECT_EQ(screen.view()["noNetwork"], "网络异常，点击重试");
  screen.action("i18nTap")->run({{"language", "en"}});
  EXPECT_EQ(screen.view()["noNetwork"], "No network – tap to retry");

  loop.advance(500);  // the retry would come at 1000 ms
  screen.tapCode();
  ASSERT_EQ(http.sent().size(), 2u);
  EXPECT_FALSE(screen.retrying());
  // Longer than the first two waits of 1000 and 2000 ms, so a retry the tap had left armed would
  // show up.
  loop.advance(5000);
  EXPECT_EQ(http.sent().size(), 2u);  // the tap's request is out: no retry beside it
  answer(HttpOutcome::failed("connection refused"));
  // The tap did not start the back-off over: the next wait is the second one.
  loop.advance(1999);
  EXPECT_EQ(http.sent().size(), 2u);
  loop.advance(1);
  EXPECT_EQ(http.sent().size(), 3u);
}

TEST_F(LoginTest, ATapOnACodeStillBeingPolledDoesNothing) {
  LoginController& screen = open();
  answer(cloudData(scan("WAITING")));
  loop.advance(1000);
  // No tap came before this one, so it is the state of the code that stops it and not the 1000 ms
  // tap guard.
  screen.tapCode();
  EXPECT_EQ(http.sent().size(), 2u);  // the code request and one poll
  EXPECT_TRUE(screen.polling());
}

TEST_F(LoginTest, FailedOrRefusedPollsAreIgnoredAndPollingGoesOn) {
  LoginController& screen = open();
  answer(cloudData(scan("WAITING")));
  loop.advance(1000);
  answer(HttpOutcome::reply(502, "bad gateway"));
  loop.advance(1000);
  answer(cloudReply({{"success", false}, {"msg", "no"}}));
  loop.advance(1000);
  // The code request and the polls at 1000, 2000 and 3000 ms: neither the 502 nor the refusal
  // skipped a tick.
  EXPECT_EQ(http.sent().size(), 4u);
  EXPECT_TRUE(screen.polling());
}

TEST_F(LoginTest, VisitorEntryRemovesAStoredLoginAndOpensHome) {
  cache.setToken("old");
  cache.setUserInfo({{"userId", 8}});
  LoginController& screen = open();
  // The code request is still unanswered here; visitor entry does not wait for it.
  screen.tapVisitor();
  EXPECT_EQ(cache.getToken(), "");
  EXPECT_EQ(cache.getUserId(), 0);
  EXPECT_EQ(topRoute(), "pages/home/index");
}

TEST_F(LoginTest, LanguageSwitchChangesEveryTextAtOnce) {
  LoginController& screen = open();
  EXPECT_EQ(screen.view()["visitorLogin"], "访客登陆");
  screen.action("i18nTap")->run({{"language", "en"}});
  const Json view = screen.view();
  EXPECT_EQ(view["visitorLogin"], "Visitor Login");
  EXPECT_EQ(view["scanLogin"], "App scan login");
  EXPECT_EQ(view["otherLoginMode"], "Other login method");
  // The choice also reaches the cache, not just the texts on this screen.
  EXPECT_EQ(cache.getLanguage(), "en");
}

}  // namespace
}  // namespace velmork
