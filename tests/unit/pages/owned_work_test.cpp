// Work a screen or component starts ends with it: each one is built with every kind of work
// pending (cloud calls in flight, loop timers, the machine listener, the start exchange, a
// clipboard answer, a store listener), destroyed, and then the clock runs past every time-out
// while every late reply arrives. Nothing of the gone owner may run; the sanitizer build turns
// any touch of it into a failure.
#include <gtest/gtest.h>

#include <stdexcept>

#include "components/fit_header.hpp"
#include "pages/home/home_controller.hpp"
#include "pages/login/login_controller.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::cloudData;

const Json loginSuccess = {{"status", "LOGIN_SUCCESS"},
                           {"token", "tok-late"},
                           {"expiresTime", "2027-01-01"},
                           {"userInfo", {{"userId", 31}}},
                           {"settingInfo", Json::object()}};

Json startResult(const char* result) { return Json{{"dataType", "startTraining"}, {"result", result}}; }
Json alarm() { return Json{{"dataType", "DeviceStatus"}, {"alarm", Json::array({{{"name", "DoorOpened"}}})}}; }

class OwnedWork : public ::testing::Test, public testing::ScreenRig {
 protected:
  OwnedWork() {
    cache.setFitnessModeList(Json::array({Json{{"uniqueCode", "M03"}, {"code", "c-M03"}, {"factor", Json::object()}}}));
    navigator.setFactory(routes::login, [this](const Route&) -> std::unique_ptr<ScreenController> {
      return std::make_unique<LoginController>(services, api.user);
    });
    navigator.setFactory(routes::home, [this](const Route& route) -> std::unique_ptr<ScreenController> {
      auto screen = std::make_unique<HomeController>(services, HomeParts{link, store, api, outbox, clipboard, sound, {}}, route);
      home = screen.get();
      return screen;
    });
  }

  // Replaces everything by a stand-in screen: the screens under test are gone.
  void leave() {
    navigator.reLaunch(routes::setting);
    sentAtLeave = http.sent().size();
    machineSentAtLeave = transport.sent().size();
    beepsAtLeave = sound.beeps;
  }
  // Past every time-out, answering every cloud call still open and every held clipboard copy.
  void drain() {
    for (int round = 0; round < 8; ++round) {
      while (http.pendingCount() > 0) http.answerLatest(cloudData(loginSuccess));
      for (auto& held : clipboard.held) held(true);
      clipboard.held.clear();
      loop.advance(5000);
    }
  }
  void onlyTheStandInIsLeft() {
    EXPECT_EQ(topRoute(), "pages/home/setting");
    EXPECT_EQ(navigator.stack().size(), 1u);
    EXPECT_EQ(opened.size(), 1u);  // the stand-in itself; no screen opened by a late reply
  }

  HomeController* home = nullptr;
  std::size_t sentAtLeave = 0;
  std::size_t machineSentAtLeave = 0;
  int beepsAtLeave = 0;
};

TEST_F(OwnedWork, ALoginScreenGoneWithItsCodeRequestInFlight) {
  navigator.reLaunch(routes::login);
  ASSERT_EQ(http.pendingCount(), 1u);
  leave();
  drain();  // the code request is answered late; its 30 s time-out passes too
  onlyTheStandInIsLeft();
  EXPECT_EQ(http.sent().size(), sentAtLeave);  // no polling started
}

TEST_F(OwnedWork, ALoginScreenGoneWhilePolling) {
  navigator.reLaunch(routes::login);
  http.answerLatest(cloudData({{"scanId", "s1"}, {"status", "WAITING"}}));
  loop.advance(3000);  // three polls in flight
  ASSERT_EQ(http.pendingCount(), 3u);
  leave();
  drain();
  onlyTheStandInIsLeft();
  EXPECT_EQ(http.sent().size(), sentAtLeave);
  EXPECT_EQ(cache.getToken(), "");  // no late sign-in
}

TEST_F(OwnedWork, AHomeScreenGoneWithAStartWaitingATrainingOpeningAndAlarmsTicking) {
  cache.setUserInfo({{"userId", 12}});
  transport.accept();
  navigator.reLaunch(routes::home);
  home->tapGo(cache.getFitnessModeList()[0], nullptr);          // the start exchange runs
  transport.deliver(toText(alarm()));                            // the alarm ticker runs
  clipboard.holdAnswers = true;
  store.mutateGlobal([](GlobalModule& g) { g.addSocketLog("frame"); });
  ASSERT_TRUE(home->header().act("setClipboardData", Json::object()));  // the copy's answer is held
  transport.deliver(toText(startResult("success")));             // the training screen is due in 1 s
  ASSERT_TRUE(services.settle.pending());
  leave();

  const std::size_t logAtLeave = store.global().socketLog().size();
  ASSERT_EQ(clipboard.held.size(), 1u);
  clipboard.held[0](true);  // the copy's late answer clears nothing
  clipboard.held.clear();
  EXPECT_EQ(store.global().socketLog().size(), logAtLeave);

  transport.deliver(toText(startResult("success")));  // late replies reach nobody
  transport.deliver(toText(startResult("failed")));
  transport.deliver(toText(alarm()));
  transport.breakConnection();  // a living start would now fail at its next check
  drain();
  onlyTheStandInIsLeft();
  EXPECT_EQ(transport.sent().size(), machineSentAtLeave);  // no further checks
  EXPECT_FALSE(toast.current().has_value());               // no failure toast
  EXPECT_EQ(sound.beeps, beepsAtLeave);
}

TEST_F(OwnedWork, AHomeScreenReplacedByAnotherLeavesTheNewcomerListening) {
  transport.accept();
  navigator.reLaunch(routes::home);
  HomeController* first = home;
  navigator.redirectTo(routes::home);
  ASSERT_NE(home, first);
  transport.deliver(toText(alarm()));
  EXPECT_FALSE(home->header().alarmPanel().alarmMsgList().empty());
}

// The HTTP library refusing a header by throwing used to escape from the login screen's
// constructor, with the screen's time-out left armed.
class ThrowingHttpClient final : public HttpClient {
 public:
  HttpRequestId send(HttpRequest, HttpDone) override { throw std::length_error("field too long"); }
  void cancel(HttpRequestId) override {}
};

TEST_F(OwnedWork, ALoginScreenWhoseCodeRequestCannotBeSentStillShows) {
  ThrowingHttpClient throwing;
  CloudClient failingCloud{loop, throwing, cache, cloudToasts, "http://127.0.0.1:7500"};
  UserApi user{failingCloud};
  LoginController* login = nullptr;
  navigator.setFactory(routes::login, [&](const Route&) -> std::unique_ptr<ScreenController> {
    auto screen = std::make_unique<LoginController>(services, user);
    login = screen.get();
    return screen;
  });
  ASSERT_TRUE(navigator.reLaunch(routes::login));
  loop.runReady();
  EXPECT_EQ(login->val()["status"], "NO_WIFI");
  loop.advance(31'000);
  EXPECT_EQ(topRoute(), "pages/login/index");
  leave();
  drain();
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(OwnedWork, AHeaderGoneStopsFollowingTheStore) {
  MemoryKeyValueStore debugValues;
  LocalState debugState{debugValues, 7};
  debugState.setUserInfo({{"userId", 7}});
  int changes = 0;
  auto header = std::make_unique<FitHeader>(
      HeaderServices{loop, debugState, texts, store, link, clipboard, sound}, HeaderOptions{}, HeaderEvents{},
      [&] { ++changes; });
  ASSERT_TRUE(header->debugPanelsShown());
  header->setAlarmList(Json::array({"DoorOpened"}));
  store.mutateGlobal([](GlobalModule& g) { g.addSocketLog("frame"); });
  const int changesBefore = changes;
  ASSERT_GT(changesBefore, 0);
  header.reset();
  store.mutateGlobal([](GlobalModule& g) { g.addSocketLog("frame"); });
  loop.advance(10'000);
  EXPECT_EQ(changes, changesBefore);
}

}  // namespace
}  // namespace velmork
