#include "cloud/cloud_outbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "cloud/cloud_api.hpp"
#include "cloud/scripted_http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "test_support.hpp"

namespace velmork {
namespace {

HttpOutcome answer(bool success) {
  return HttpOutcome::reply(200, toText(Json{{"success", success}, {"msg", success ? "" : "no such plan"}}));
}

// The service's refusal of a session: expired, or not the member the call is about.
HttpOutcome sessionRefused(const char* msg = "sign-in expired") {
  return HttpOutcome::reply(200, toText(Json{{"success", false}, {"msg", msg}, {"code", 401}, {"data", nullptr}}));
}

std::string header(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  return "<absent>";
}

void signIn(LocalState& state, std::int64_t member, const std::string& token) {
  state.setLoginSession(token, 0, Json{{"userId", member}}, Json::object());
}

// One run of the console: its own loop, client and outbox over the key-value store that
// survives between runs.
struct ConsoleRun {
  explicit ConsoleRun(KeyValueStore& store) : state(store, std::nullopt) {}
  ConsoleRun(KeyValueStore& store, std::int64_t member, const std::string& token) : ConsoleRun(store) {
    signIn(state, member, token);
    loop.runReady();
  }
  ManualLoop loop;
  ScriptedHttpClient http{loop};
  LocalState state;
  test::RecordingToasts toasts;
  CloudClient client{loop, http, state, toasts, "http://127.0.0.1:7500"};
  CloudOutbox outbox{loop, client, state};

  std::vector<std::string> paths() const {
    std::vector<std::string> result;
    for (const auto& sent : http.sent()) result.push_back(sent.request.url.substr(sent.request.url.find("/api")));
    return result;
  }
  // The session token of every request sent, oldest first.
  std::vector<std::string> tokens() const {
    std::vector<std::string> result;
    for (const auto& sent : http.sent()) result.push_back(header(sent.request, "x-tambrel-token"));
    return result;
  }
  bool waitsForSignIn() { return state.getCloudOutbox().size() == 1 && state.getCloudOutbox()[0]["waitsForSignIn"] == true; }
};

TEST(CloudOutbox, EachOutcomeOfTheFirstAttemptKeepsMovesOrForgetsTheCall) {
  struct Case {
    const char* what;
    HttpOutcome outcome;
    std::size_t waiting;
    bool waitsForSignIn;
    std::size_t undeliverable;
    std::size_t toasts;  // the member is at the console: a refusal that says something shows
  };
  const Case cases[] = {
      {"accepted", answer(true), 0, false, 0, 0},
      {"refused", answer(false), 0, false, 1, 1},
      {"client error", HttpOutcome::reply(404, "gone"), 0, false, 1, 0},
      {"not JSON", HttpOutcome::reply(200, "<html></html>"), 1, false, 0, 0},
      {"no content", HttpOutcome::reply(204, ""), 1, false, 0, 0},
      {"JSON without success", HttpOutcome::reply(200, "{}"), 1, false, 0, 0},
      {"too many requests", HttpOutcome::reply(429, "slow down"), 1, false, 0, 0},
      {"server error", HttpOutcome::reply(503, "busy"), 1, false, 0, 0},
      {"internal error", HttpOutcome::reply(500, ""), 1, false, 0, 0},
      {"no connection", HttpOutcome::failed("connection refused"), 1, false, 0, 0},
      {"session expired", sessionRefused(), 1, true, 0, 1},
      {"not this member's", sessionRefused("no access to this member's data"), 1, true, 0, 1},
      {"HTTP 401", HttpOutcome::reply(401, ""), 1, true, 0, 0},
      {"HTTP 403", HttpOutcome::reply(403, ""), 1, true, 0, 0},
  };
  for (const Case& c : cases) {
    for (const CloudCall& call :
         {cloudcalls::trainingActionClose(27, 501, Json::array()), cloudcalls::deleteCountPlanRecord(27, 501, 2)}) {
      MemoryKeyValueStore store;
      ConsoleRun run(store, 27, "tok-27");
      run.outbox.start();
      run.http.script(c.outcome);
      run.outbox.send(call);
      EXPECT_EQ(run.outbox.waiting(), 1u) << c.what;  // kept before it leaves
      run.loop.runReady();
      EXPECT_EQ(run.tokens(), (std::vector<std::string>{"tok-27"})) << c.what;
      EXPECT_EQ(run.outbox.waiting(), c.waiting) << c.what << " " << call.url;
      EXPECT_EQ(run.waitsForSignIn(), c.waitsForSignIn) << c.what << " " << call.url;
      const Json undelivered = run.state.getCloudUndelivered();
      ASSERT_EQ(undelivered.size(), c.undeliverable) << c.what << " " << call.url;
      if (c.undeliverable) {
        EXPECT_EQ(undelivered[0]["url"], call.url);
        EXPECT_EQ(undelivered[0]["userId"], 27);
        EXPECT_FALSE(undelivered[0].contains("token")) << c.what;
        EXPECT_TRUE(undelivered[0].contains("reply")) << c.what;
      }
      EXPECT_EQ(run.toasts.shown.size(), c.toasts) << c.what;
      // A call that waits for a sign-in is not tried again in the session the service refused.
      run.loop.advance(CloudOutbox::firstRetryMs);
      EXPECT_EQ(run.http.sent().size(), c.waiting && !c.waitsForSignIn ? 2u : 1u) << c.what;
    }
  }
}

// Member 45's results wait; 45 signs out and someone else comes to the console. Every retry
// goes in 45's session, and nothing it brings back is shown to the person now at the console.
TEST(CloudOutbox, ARetryGoesInItsMembersSessionAndShowsNothingToTheNextPerson) {
  struct Case {
    const char* what;
    std::int64_t next;  // 0: a visitor
    HttpOutcome retryOutcome;
    std::size_t waiting;
  };
  const Case cases[] = {
      {"visitor, accepted", 0, answer(true), 0},
      {"visitor, refused", 0, answer(false), 0},
      {"member 31, accepted", 31, answer(true), 0},
      {"member 31, refused", 31, answer(false), 0},
      {"member 31, session expired", 31, sessionRefused(), 1},
      {"visitor, session expired", 0, sessionRefused(), 1},
  };
  for (const Case& c : cases) {
    MemoryKeyValueStore store;
    ConsoleRun run(store, 45, "tok-45");
    run.outbox.start();
    run.http.script(HttpOutcome::failed("connection reset"));
    run.outbox.send(cloudcalls::trainingActionClose(45, 501, Json::array()));
    run.loop.runReady();
    ASSERT_EQ(run.outbox.waiting(), 1u);

    run.state.exitLogin();
    if (c.next) signIn(run.state, c.next, "tok-31");
    else run.state.setTouristLoginFlag();
    run.http.script(c.retryOutcome);
    run.loop.runReady();  // every change of who is signed in sends what waits
    ASSERT_GE(run.http.sent().size(), 2u) << c.what;
    for (const std::string& token : run.tokens()) EXPECT_EQ(token, "tok-45") << c.what;
    EXPECT_TRUE(run.toasts.shown.empty()) << c.what;
    EXPECT_EQ(run.outbox.waiting(), c.waiting) << c.what;

    run.loop.advance(CloudOutbox::firstRetryMs);
    for (const std::string& token : run.tokens()) EXPECT_EQ(token, "tok-45") << c.what;
    EXPECT_TRUE(run.toasts.shown.empty()) << c.what;
  }
}

// The retry a change of person brings also covers a call still on its way then: should that
// attempt end unanswered, the call goes again at once, not a back-off later. The back-off's
// retry leaves a call on its way alone.
TEST(CloudOutbox, ACallOnItsWayWhenThePersonChangesGoesAgainAtOnceIfUnanswered) {
  MemoryKeyValueStore store;
  ConsoleRun run(store, 45, "tok-45");
  run.outbox.start();
  run.outbox.send(cloudcalls::trainingActionClose(45, 501, Json::array()));
  run.http.answerLatest(HttpOutcome::failed("connection reset"));
  run.loop.advance(CloudOutbox::firstRetryMs - 1);
  EXPECT_EQ(run.http.sent().size(), 1u);

  run.loop.advance(1);  // the back-off's retry
  ASSERT_EQ(run.http.sent().size(), 2u);
  run.state.exitLogin();
  run.state.setTouristLoginFlag();
  run.loop.runReady();
  EXPECT_EQ(run.http.sent().size(), 2u);  // on its way: not twice at once
  run.http.answerLatest(HttpOutcome::failed("connection reset"));
  run.http.script(answer(true));
  run.loop.runReady();
  EXPECT_EQ(run.tokens(), (std::vector<std::string>{"tok-45", "tok-45", "tok-45"}));
  EXPECT_EQ(run.outbox.waiting(), 0u);
}

// Each unanswered try waits longer, up to a bound; an answer that shows the call was taken ends it.
TEST(CloudOutbox, UnansweredTriesBackOffUpToABound) {
  EXPECT_EQ(CloudOutbox::retryDelayMs(1), CloudOutbox::firstRetryMs);
  EXPECT_EQ(CloudOutbox::retryDelayMs(2), 2 * CloudOutbox::firstRetryMs);
  EXPECT_EQ(CloudOutbox::retryDelayMs(1000), CloudOutbox::maxRetryMs);

  MemoryKeyValueStore store;
  ConsoleRun run(store, 27, "tok-27");
  run.outbox.start();
  run.outbox.send(cloudcalls::trainingActionClose(27, 501, Json::array()));
  const HttpOutcome unanswered[] = {HttpOutcome::reply(503, "busy"), HttpOutcome::reply(200, "<html>portal</html>"),
                                    HttpOutcome::reply(204, ""), HttpOutcome::failed("connection refused"),
                                    HttpOutcome::reply(500, ""), HttpOutcome::reply(502, "")};
  int failures = 0;
  for (const HttpOutcome& outcome : unanswered) {
    ASSERT_TRUE(run.http.answerLatest(outcome));
    run.loop.runReady();
    ++failures;
    const std::int64_t delay = CloudOutbox::retryDelayMs(failures);
    const std::size_t before = run.http.sent().size();
    run.loop.advance(delay - 1);
    EXPECT_EQ(run.http.sent().size(), before) << failures;
    run.loop.advance(1);
    EXPECT_EQ(run.http.sent().size(), before + 1) << failures;
  }
  EXPECT_LE(CloudOutbox::retryDelayMs(failures), CloudOutbox::maxRetryMs);
  run.http.answerLatest(answer(true));
  run.loop.runReady();
  EXPECT_EQ(run.outbox.waiting(), 0u);
  run.loop.advance(10 * CloudOutbox::maxRetryMs);
  EXPECT_EQ(run.http.sent().size(), std::size(unanswered) + 1);
  EXPECT_TRUE(run.toasts.shown.empty());
}

// The service asked to be left alone for a while: neither the back-off nor a change of person
// calls it sooner.
TEST(CloudOutbox, TooManyRequestsWaitsAsLongAsRetryAfterSays) {
  struct Case {
    const char* what;
    std::string retryAfter;
    std::int64_t waitMs;
  };
  const std::int64_t wallNow = ManualLoop().wallNow();
  const Case cases[] = {
      {"seconds", "120", 120000},
      {"short", "5", 5000},
      {"beyond the bound", "999999999999", CloudOutbox::maxRetryAfterMs},
      {"unreadable: the back-off", "soon", CloudOutbox::firstRetryMs},
  };
  for (const Case& c : cases) {
    MemoryKeyValueStore store;
    ConsoleRun run(store, 27, "tok-27");
    run.outbox.start();
    run.outbox.send(cloudcalls::trainingActionClose(27, 501, Json::array()));
    ASSERT_TRUE(run.http.answerLatest(HttpOutcome::reply(429, "", {{"retry-after", c.retryAfter}})));
    run.loop.runReady();
    EXPECT_EQ(run.outbox.waiting(), 1u) << c.what;
    run.state.exitLogin();  // a change of person
    run.state.setTouristLoginFlag();
    run.loop.advance(c.waitMs - 1);
    const bool held = c.waitMs != CloudOutbox::firstRetryMs;
    if (held) {
      EXPECT_EQ(run.http.sent().size(), 1u) << c.what;
    }
    run.loop.advance(1);
    EXPECT_GE(run.http.sent().size(), 2u) << c.what;
    for (const std::string& token : run.tokens()) EXPECT_EQ(token, "tok-27") << c.what;
  }
  // The date form, read without locale or time zone.
  EXPECT_EQ(CloudOutbox::retryAfterMs("Thu, 01 Jan 1970 00:02:00 GMT", 60000), 60000);
  EXPECT_EQ(CloudOutbox::retryAfterMs("Sun, 06 Nov 1994 08:49:37 GMT", 784111777000 - 3000), 3000);
  EXPECT_EQ(CloudOutbox::retryAfterMs("Sun, 06 Nov 1994 08:49:37 GMT", 784111777000 + 3000), 0);
  EXPECT_EQ(CloudOutbox::retryAfterMs(" 7 ", wallNow), 7000);
  EXPECT_EQ(CloudOutbox::retryAfterMs("-3", wallNow), std::nullopt);
  EXPECT_EQ(CloudOutbox::retryAfterMs("Sun, 06 Foo 1994 08:49:37 GMT", wallNow), std::nullopt);
}

TEST(CloudOutbox, ACallRefusedForItsSessionGoesAtTheMembersNextSignInInTheNewSession) {
  MemoryKeyValueStore store;
  ConsoleRun run(store, 45, "tok-45");
  run.outbox.start();
  run.http.script(HttpOutcome::failed("connection reset"));
  run.outbox.send(cloudcalls::deleteCountPlanRecord(45, 501, 3));
  run.loop.runReady();

  // A long outage: the session expires while the member is still signed in.
  run.http.script(sessionRefused());
  run.loop.advance(CloudOutbox::firstRetryMs);
  ASSERT_TRUE(run.waitsForSignIn());
  run.loop.advance(3 * CloudOutbox::firstRetryMs);
  EXPECT_EQ(run.http.sent().size(), 2u);

  // Another member comes and goes: their session is never lent to it.
  run.state.exitLogin();
  signIn(run.state, 31, "tok-31");
  run.loop.advance(CloudOutbox::firstRetryMs);
  run.state.exitLogin();
  run.loop.runReady();
  EXPECT_EQ(run.http.sent().size(), 2u);

  signIn(run.state, 45, "tok-45b");
  run.http.script(answer(true));
  run.loop.runReady();
  EXPECT_EQ(run.tokens(), (std::vector<std::string>{"tok-45", "tok-45", "tok-45b"}));
  EXPECT_EQ(run.paths().back(), "/api/fitness/paid/data");
  EXPECT_EQ(run.outbox.waiting(), 0u);
  EXPECT_TRUE(run.toasts.shown.empty());
}

TEST(CloudOutbox, AMemberWhoSignsInAgainBeforeTheRefusalCameSendsItInTheNewSessionAtOnce) {
  MemoryKeyValueStore store;
  ConsoleRun run(store, 45, "tok-45");
  run.outbox.send(cloudcalls::trainingActionClose(45, 501, Json::array()));
  run.state.exitLogin();
  signIn(run.state, 45, "tok-45b");
  run.http.answer(run.http.sent()[0].id, sessionRefused());
  run.http.script(answer(true));
  run.loop.runReady();
  EXPECT_EQ(run.tokens(), (std::vector<std::string>{"tok-45", "tok-45b"}));
  EXPECT_EQ(run.outbox.waiting(), 0u);
  EXPECT_TRUE(run.toasts.shown.empty());  // the refused session is not the one at the console
}

TEST(CloudOutbox, ACallForAMemberWhoIsNotSignedInWaitsForThatMember) {
  MemoryKeyValueStore store;
  ConsoleRun run(store);
  run.outbox.start();
  run.outbox.sendFor(45, cloudcalls::trainingActionClose2(45, 501));
  run.outbox.send(cloudcalls::trainingActionClose(0, 501, Json::array()));  // nobody to send it for
  run.loop.advance(CloudOutbox::firstRetryMs);
  EXPECT_TRUE(run.http.sent().empty());
  EXPECT_EQ(run.outbox.waiting(), 1u);
  signIn(run.state, 31, "tok-31");
  run.loop.runReady();
  EXPECT_TRUE(run.http.sent().empty());
  signIn(run.state, 45, "tok-45");
  run.loop.runReady();
  EXPECT_EQ(run.paths(), (std::vector<std::string>{"/api/fitness/TrainingAction/close2"}));
  EXPECT_EQ(run.tokens(), (std::vector<std::string>{"tok-45"}));
}

TEST(CloudOutbox, ACallKeptWithoutItsSessionByAnEarlierVersionWaitsForTheMemberItNames) {
  MemoryKeyValueStore store;
  {
    LocalState state(store, std::nullopt);
    state.setCloudOutbox(Json::array({{{"id", 4}, {"method", "post"}, {"url", "/TrainingAction/close"},
                                       {"data", {{"userId", 45}, {"planId", 501}, {"tableData", Json::array()}}}}}));
    signIn(state, 31, "tok-31");
  }
  ConsoleRun run(store);
  run.outbox.start();
  run.loop.runReady();
  EXPECT_TRUE(run.http.sent().empty());
  run.state.exitLogin();
  signIn(run.state, 45, "tok-45");
  run.loop.runReady();
  EXPECT_EQ(run.tokens(), (std::vector<std::string>{"tok-45"}));
}

// A stored outbox is read from disk: entries that are no call are dropped at start, and calls
// without an id of their own get one, so settling one never touches another.
TEST(CloudOutbox, AStoredOutboxWithEntriesThatAreNoCallsStartsWithTheCallsAlone) {
  MemoryKeyValueStore store;
  const Json close{{"method", "post"}, {"url", "/TrainingAction/close"}, {"userId", 31}, {"token", "tok-31"},
                   {"data", {{"userId", 31}, {"planId", 501}}}};
  {
    LocalState state(store, std::nullopt);
    Json first = close, second = close;
    first["id"] = "x";
    second["id"] = 2.5;
    state.setCloudOutbox(Json::array({7, first, "text", second, nullptr}));
    signIn(state, 31, "tok-31");
  }
  ConsoleRun run(store);
  run.outbox.start();
  run.loop.runReady();
  ASSERT_EQ(run.state.getCloudOutbox().size(), 2u);
  EXPECT_NE(run.state.getCloudOutbox()[0]["id"], run.state.getCloudOutbox()[1]["id"]);
  ASSERT_EQ(run.http.sent().size(), 2u);
  run.http.answer(run.http.sent()[0].id, answer(true));
  run.loop.runReady();
  EXPECT_EQ(run.state.getCloudOutbox().size(), 1u);
}

TEST(CloudOutbox, ATimedOutCallIsSentAgainAfterABackOffAndAfterARestartUntilAnswered) {
  MemoryKeyValueStore store;
  {
    ConsoleRun first(store, 27, "tok-27");
    first.outbox.start();
    first.outbox.send(cloudcalls::deleteCountPlanRecord(27, 501, 2));
    first.outbox.send(cloudcalls::trainingActionClose(27, 501, Json::array({{{"type", "count"}}})));
    first.loop.advance(CloudClient::defaultTimeoutMs);  // neither gets an answer
    EXPECT_EQ(first.outbox.waiting(), 2u);
    first.loop.advance(CloudOutbox::firstRetryMs);
    EXPECT_EQ(first.paths().size(), 4u);  // both again, nothing twice at once
    first.http.answerLatest(HttpOutcome::failed("connection reset"));
    first.loop.runReady();
  }
  ConsoleRun second(store);
  second.outbox.start();
  ASSERT_EQ(second.paths(), (std::vector<std::string>{"/api/fitness/paid/data", "/api/fitness/TrainingAction/close"}));
  EXPECT_EQ(*second.http.sent()[1].request.body,
            R"({"userId":27,"planId":501,"tableData":[{"type":"count"}]})");
  second.http.answer(second.http.sent()[0].id, answer(true));
  second.http.answer(second.http.sent()[1].id, answer(true));
  second.loop.runReady();
  EXPECT_EQ(second.outbox.waiting(), 0u);
  second.loop.advance(CloudOutbox::firstRetryMs);
  EXPECT_EQ(second.http.sent().size(), 2u);

  // A new call numbers on after what the store held.
  second.outbox.send(cloudcalls::deleteCountPlanRecord(27, 501, 3));
  EXPECT_EQ(second.state.getCloudOutbox()[0]["id"], 3);
}

// A service that never answers: the outbox holds 200 calls, and the 201st pushes out the oldest
// (with a log line), never a newer one, in the order they were made.
TEST(CloudOutbox, HoldsTwoHundredCallsAndDropsTheOldestBeyond) {
  MemoryKeyValueStore store;
  ConsoleRun run(store, 27, "tok-27");
  std::vector<std::string> lines;
  const auto previous = log::setSink([&](log::Level, std::string_view line) { lines.emplace_back(line); });
  run.outbox.start();
  for (int repetition = 0; repetition < 201; ++repetition) {
    run.outbox.send(cloudcalls::deleteCountPlanRecord(27, 501, repetition));
    run.loop.runReady();
    EXPECT_EQ(run.outbox.waiting(), static_cast<std::size_t>(std::min(repetition + 1, 200))) << repetition;
  }
  log::setSink(previous);
  const Json kept = run.state.getCloudOutbox();
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front()["data"]["data"], 1);
  EXPECT_EQ(kept.back()["data"]["data"], 200);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("cloud outbox: full") != std::string::npos; }),
            1);
}

// Local state cannot keep the list (a full disk): the call still goes and is tried again in this
// run, and the log never claims it was kept.
TEST(CloudOutbox, AListTheStoreCannotKeepIsSaidSoAndStillTriedInThisRun) {
  std::vector<std::string> lines;
  auto oldSink = log::setSink([&](log::Level, std::string_view line) { lines.emplace_back(line); });
  MemoryKeyValueStore store;
  {
    ConsoleRun run(store, 27, "tok-27");
    store.failWrites(true);
    run.outbox.start();
    run.outbox.send(cloudcalls::trainingActionClose(27, 501, Json::array()));
    run.http.answerLatest(HttpOutcome::reply(503, "busy"));
    run.loop.runReady();
    run.http.script(answer(true));
    run.loop.advance(CloudOutbox::firstRetryMs);
    EXPECT_EQ(run.http.sent().size(), 2u);
    EXPECT_EQ(run.outbox.waiting(), 0u);
  }
  log::setSink(std::move(oldSink));
  bool saidNotStored = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("kept for a later try"), std::string::npos) << line;
    if (line.find("could not be stored") != std::string::npos) saidNotStored = true;
  }
  EXPECT_TRUE(saidNotStored);
}

// A store whose transactions fail once asked to: as if the console were killed between the
// reply and the write.
struct CutStore final : KeyValueStore {
  std::optional<std::string> read(std::string_view key) override { return inner.read(key); }
  bool write(std::string_view key, std::string_view value) override {
    return !(cut && key == "cloudOutbox") && inner.write(key, value);
  }
  bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) override {
    return !cut && inner.writeAll(values);
  }
  bool remove(const std::vector<std::string>& keys) override { return inner.remove(keys); }
  MemoryKeyValueStore inner;
  bool cut = false;
};

// A refused call moves from the outbox to the undeliverable list in one write: a restart finds
// it in exactly one of them, so it is never sent again once refused.
TEST(CloudOutbox, ARefusedCallIsInExactlyOneListWheneverTheConsoleStops) {
  for (const bool cut : {false, true}) {
    CutStore store;
    {
      ConsoleRun run(store, 27, "tok-27");
      run.outbox.start();
      run.outbox.send(cloudcalls::trainingActionClose(27, 501, Json::array()));
      store.cut = cut;
      run.http.answerLatest(answer(false));
      run.loop.runReady();
    }
    store.cut = false;
    ConsoleRun restarted(store);
    restarted.outbox.start();
    restarted.loop.runReady();
    EXPECT_EQ(restarted.state.getCloudOutbox().size() + restarted.state.getCloudUndelivered().size(), 1u) << cut;
    EXPECT_EQ(restarted.state.getCloudUndelivered().size(), cut ? 0u : 1u) << cut;
  }
}

// The console stops right after the write that keeps a plan's close (a store that takes nothing
// more): the next start has the close to send and no active plan left to close again.
TEST(CloudOutbox, AClosesKeepingEndsThePlanInTheSameWrite) {
  struct StopsAfterTheOutbox final : KeyValueStore {
    std::optional<std::string> read(std::string_view key) override { return inner.read(key); }
    bool write(std::string_view key, std::string_view value) override {
      if (stopped) return false;
      stopped = armed && key == "cloudOutbox";
      return inner.write(key, value);
    }
    bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) override {
      if (stopped) return false;
      for (const auto& [key, value] : values) stopped = stopped || (armed && key == "cloudOutbox");
      return inner.writeAll(values);
    }
    bool remove(const std::vector<std::string>& keys) override { return !stopped && inner.remove(keys); }
    MemoryKeyValueStore inner;
    bool armed = false;
    bool stopped = false;
  };
  for (const bool viaSendFor : {false, true}) {
    StopsAfterTheOutbox store;
    {
      ConsoleRun run(store, 27, "tok-27");
      run.state.setPlanInfo({{"planId", 501}, {"userId", 27}});
      store.armed = true;
      const CloudCall close = viaSendFor ? cloudcalls::trainingActionClose2(27, 501)
                                         : cloudcalls::trainingActionClose(27, 501, Json::array());
      if (viaSendFor) run.outbox.sendFor(27, close, CloudOutbox::Ends::activePlan);
      else run.outbox.send(close, {}, CloudOutbox::Ends::activePlan);
      run.state.setPlanInfo(nullptr);  // what the screen does next: too late, the console stopped
    }
    LocalState restarted(store.inner, std::nullopt);
    EXPECT_EQ(restarted.getCloudOutbox().size(), 1u) << viaSendFor;
    EXPECT_TRUE(restarted.getPlanInfo().is_null()) << viaSendFor;
  }
}

}  // namespace
}  // namespace velmork
