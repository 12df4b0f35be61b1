/*
 * Drives the machine link through a fake transport and a hand-turned loop, so connects, refusals,
 * drops and delays happen exactly when a test says so. Requests go from the link to the
 * transport's sent list, incoming frames go from the transport through the link into the live
 * store and on to one listener, and the tests watch both ends. Time moves only with loop.advance,
 * and work put off to the next turn of the loop needs runReady. Two exchange tests add the start
 * request and its periodic checks on top, and the last tests cover reading the machine's address.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "link/machine_exchange.hpp"
#include "link/machine_url.hpp"

namespace velmork {
namespace {

constexpr const char* address = "ws://127.0.0.1:7400/ipad";

// Holds the link and all it depends on. The members are declared so that the link, created on
// first use, is destroyed before the loop, transport, store and state it was given.
class MachineLinkTest : public ::testing::Test {
 protected:
  MachineLinkTest() {
    previousSink = log::setSink([this](log::Level, std::string_view line) { logged.emplace_back(line); });
  }
  // The old sink has to be back before the members go: the sink writes into logged, which is
  // destroyed ahead of client, so a line logged while the link is torn down must not reach it.
  ~MachineLinkTest() override { log::setSink(previousSink); }

  MachineLink& link() {
    // Created on the first call, so a test decides when the first connection attempt starts. After
    // client.reset() the next call builds a new link on the same loop and transport.
    if (!client) client = std::make_unique<MachineLink>(loop, transport, store, state, MachineLink::consoleOptions(address));
    return *client;
  }
  // Creates the client and lets the controller accept its first attempt.
  MachineLink& connected() {
    link();
    transport.accept();
    return *client;
  }
  const std::string& status() const { return store.global().getSocketStatus(); }
  bool loggedLine(std::string_view start) const {
    for (const auto& line : logged) {
      // rfind with position 0 tries only the start of the line, which makes this a prefix test.
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  }
  // Messages the link handed to the screen's listener.
  std::vector<Json> listen() {
    link().onMsg([this](const Json& message, MachineLink&) { received.push_back(message); });
    return {};
  }

  ManualLoop loop;
  FakeMachineTransport transport{loop};
  LiveStore store;
  MemoryKeyValueStore keyValues;
  LocalState state{keyValues, std::nullopt};
  std::unique_ptr<MachineLink> client;
  std::vector<Json> received;
  std::vector<std::string> logged;
  log::Sink previousSink;
};

TEST_F(MachineLinkTest, RequestsBeforeTheFirstOpenAreDeliveredThenInCallOrder) {
  link().nsend({{"dataType", "first"}});
  link().nsend({{"dataType", "second"}});
  EXPECT_TRUE(transport.sent().empty());
  EXPECT_EQ(link().waitDepSize(), 2u);
  // Recorded at the call, not at the delivery.
  EXPECT_EQ(link().monitorDataList().entries().size(), 2u);
  EXPECT_EQ(store.global().socketLog().size(), 2u);

  // Opening the connection sends what was waiting, in call order, with userId 0 added behind the
  // caller's keys because nobody is logged in.
  transport.accept();
  ASSERT_EQ(transport.sent().size(), 2u);
  EXPECT_EQ(transport.sent()[0], R"({"dataType":"first","userId":0})");
  EXPECT_EQ(transport.sent()[1], R"({"dataType":"second","userId":0})");
  EXPECT_EQ(link().waitDepSize(), 0u);
  EXPECT_EQ(link().concatCount(), 1);
  EXPECT_TRUE(link().isconnect());
  EXPECT_EQ(status(), "success");
}

TEST_F(MachineLinkTest, ASendAfterADropIsLostAndArmsARetryFiveSecondsLater) {
  connected();
  transport.peerClose();
  EXPECT_EQ(status(), "onClose");
  EXPECT_FALSE(link().isconnect());
  loop.advance(3000);
  link().nsend({{"dataType", "tool"}});
  EXPECT_TRUE(transport.sent().empty());
  EXPECT_TRUE(loggedLine("sendSocketMessage-fail"));
  EXPECT_TRUE(link().isRconnectIng());
  EXPECT_TRUE(link().retryArmed());

  // The five seconds count from the failed send at 3000 ms, not from the drop: there is no attempt
  // up to 7999 ms and one at 8000 ms.
  const auto attemptsBefore = transport.attempts().size();
  loop.advance(4999);
  EXPECT_EQ(transport.attempts().size(), attemptsBefore);
  loop.advance(1);
  EXPECT_EQ(transport.attempts().size(), attemptsBefore + 1);
  transport.accept();
  EXPECT_TRUE(link().isconnect());
  EXPECT_FALSE(link().isRconnectIng());
  // The lost message is not resent.
  EXPECT_TRUE(transport.sent().empty());
}

TEST_F(MachineLinkTest, EnvelopeCarriesTheMemberAndThePlanKeepingTheCallersOrder) {
  struct Case {
    const char* name;
    Json userInfo;  // null: visitor
    Json planInfo;  // null: no plan
    Json message;
    const char* expected;
  };
  // The userId is written over the caller's own value where it stands, or added at the end if
  // there was none; planId follows. The last row shows it: 0 becomes 42 in first place. Of the
  // plan only planId is sent, so totalCount does not appear.
  const std::vector<Case> cases = {
      {"visitor", nullptr, nullptr, {{"dataType", "tool"}}, R"({"dataType":"tool","userId":0})"},
      {"member", {{"userId", 42}}, nullptr, {{"dataType", "tool"}}, R"({"dataType":"tool","userId":42})"},
      {"member with plan", {{"userId", 42}}, {{"planId", "p-9"}, {"totalCount", 10}},
       {{"dataType", "tool"}}, R"({"dataType":"tool","userId":42,"planId":"p-9"})"},
      {"userId set first keeps its place", {{"userId", 42}}, {{"planId", 77}},
       {{"userId", 0}, {"dataType", "modifyPowerOrSpeed"}, {"data", {{"powerIn", 20}}}},
       R"({"userId":42,"dataType":"modifyPowerOrSpeed","data":{"powerIn":20},"planId":77})"},
  };
  connected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logging out first clears the member left by the previous row, and setPlanInfo is called even
    // with null, so that no row inherits a plan.
    state.exitLogin();
    if (!c.userInfo.is_null()) state.setUserInfo(c.userInfo);
    state.setPlanInfo(c.planInfo);
    transport.clearSent();
    link().nsend(c.message);
    ASSERT_EQ(transport.sent().size(), 1u);
    EXPECT_EQ(transport.sent()[0], c.expected);
    EXPECT_EQ(link().monitorDataList().entries().back().data, c.expected);
    EXPECT_EQ(link().monitorDataList().entries().back().type, "sendSocket");
    const std::string& logLine = store.global().socketLog().back();
    // A log line has a prefix ending in an underscore before the message. Cutting at the first one
    // keeps the underscores inside the message.
    EXPECT_EQ(logLine.substr(logLine.find('_') + 1), c.expected);
  }
}

TEST_F(MachineLinkTest, OnlyTheLastMessageListenerReceives) {
  connected();
  int first = 0, second = 0;
  // Registering replaces the earlier listener. The first hears one frame, the second the two that
  // come after it.
  link().onMsg([&](const Json&, MachineLink&) { ++first; });
  transport.deliver(R"({"dataType":"DeviceStatus","alarm":[]})");
  link().onMsg([&](const Json&, MachineLink&) { ++second; });
  transport.deliver(R"({"dataType":"DeviceStatus","alarm":[]})");
  transport.deliver(R"({"dataType":"closeTraining","result":"ok","data":[]})");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST_F(MachineLinkTest, IncomingBookkeepingRecordsPositionTimesAndTraffic) {
  connected();
  listen();
  const std::int64_t t0 = loop.wallNow();
  // The flags are the text "0", which must count as rest and not as a non-empty string. The
  // position is text too and is stored as the number 352.5.
  transport.deliver(R"({"dataType":"StatusInfo","dataIndex":1,"data":{"rule":{"isIn":"0","isOut":"0","countPlan":0,"realPos":"352.5"}}})");
  EXPECT_EQ(store.global().realPos(), 352.5);
  EXPECT_EQ(store.global().time("StatusInfo"), t0);
  EXPECT_EQ(store.global().time("heart"), t0);
  EXPECT_FALSE(store.global().time("StatusInfoTemp").has_value()) << "at rest is not moving";
  EXPECT_FALSE(store.global().time("DeviceStatus").has_value());

  loop.advance(20);
  // The empty alarm list is enough to record a DeviceStatus time: what counts is that the list is
  // there, not that it holds an alarm. The flag isIn 1 makes this sample a moving one.
  transport.deliver(R"({"dataType":"StatusInfo","data":{"rule":{"isIn":1,"isOut":0,"countPlan":1,"realPos":400},"alarm":[]}})");
  EXPECT_EQ(store.global().time("StatusInfoTemp"), t0 + 20);
  EXPECT_EQ(store.global().time("DeviceStatus"), t0 + 20);
  const auto logSize = store.global().socketLog().size();

  loop.advance(20);
  transport.deliver(R"({"dataType":"PlanInfo","data":{"rule":{"countPlan":"3","maxPowerIn":"120.5"}}})");
  ASSERT_TRUE(store.global().planInfoTime().has_value());
  EXPECT_EQ(store.global().planInfoTime()->countPlan, 3);
  EXPECT_EQ(store.global().planInfoTime()->time, t0 + 40);
  EXPECT_EQ(store.global().socketLog().size(), logSize + 1) << "PlanInfo is logged, StatusInfo is not";

  const auto monitorSize = link().monitorDataList().entries().size();
  transport.deliver(R"({"dataType":"startTraining","result":"setStartIn"})");
  transport.deliver(R"({"dataType":"someNewKind"})");
  EXPECT_EQ(store.global().time("startTraining"), t0 + 40);
  EXPECT_FALSE(store.global().time("someNewKind").has_value()) << "no field for a kind the store does not name";
  // Two frames were delivered but only startTraining adds a monitor entry; the unknown kind is
  // left out of the monitor and still reaches the listener.
  ASSERT_EQ(link().monitorDataList().entries().size(), monitorSize + 1);
  EXPECT_EQ(link().monitorDataList().entries().back().type, "receiveSocket");
  EXPECT_EQ(link().monitorDataList().entries().back().url, "startTraining");
  // Two StatusInfo, one PlanInfo, startTraining and the unknown kind: each of the five frames was
  // passed on.
  EXPECT_EQ(received.size(), 5u);
}

TEST_F(MachineLinkTest, MalformedFramesAreDroppedWithoutAListenerCall) {
  connected();
  listen();
  // The list covers text that does not parse, JSON that is no object, known kinds without a usable
  // rule, invalid UTF-8, deep nesting and a number too large for a double.
  const std::vector<std::string> frames = {
      "not json",
      "[1,2,3]",
      "\"text\"",
      "42",
      R"({"dataType":"StatusInfo","data":{}})",
      R"({"dataType":"StatusInfo","data":{"rule":"x"}})",
      R"({"dataType":"PlanInfo"})",
      R"({"dataType":"PlanInfo","data":[1]})",
      std::string("{\"dataType\":\"tool\",\"x\":\"\xff\xfe\"}"),
      std::string(200, '[') + std::string(200, ']'),
      R"({"dataType":"StatusInfo","data":{"rule":{"countPlan":1,"realPos":1e999}}})",
  };
  for (const auto& frame : frames) transport.deliver(frame);
  EXPECT_TRUE(received.empty());
  // Even the heart time stays unset, so a stream of bad frames cannot make a silent machine look
  // alive.
  EXPECT_FALSE(store.global().time("heart").has_value());
  EXPECT_TRUE(transport.isOpen()) << "bad frames do not end the connection";

  // Wrong types and wild numbers in an otherwise usable frame are tolerated.
  transport.deliver(R"({"dataType":"StatusInfo","dataIndex":"x","data":{"rule":{"isIn":[1],"isOut":{},"realPos":"1e999","countPlan":"abc"},"alarm":null}})");
  transport.deliver(R"({"dataType":"PlanInfo","data":{"rule":{"countPlan":1e300}}})");
  EXPECT_EQ(received.size(), 2u);
  EXPECT_EQ(store.global().realPos(), 0);
  EXPECT_FALSE(store.global().time("StatusInfoTemp").has_value());
  EXPECT_FALSE(store.global().time("DeviceStatus").has_value());

  // A frame past the size limit ends the connection instead of being held.
  transport.deliver(std::string(maxMachineFrameBytes + 1, ' '));
  EXPECT_FALSE(transport.isOpen());
  EXPECT_EQ(status(), "onError");
}

TEST_F(MachineLinkTest, ControllerAwayMeansOneAttemptEveryFiveSecondsWithoutEnd) {
  link();
  transport.refuse();
  EXPECT_EQ(status(), "onError");
  for (int i = 1; i <= 20; ++i) {
    // The first attempt was made at creation, so after i waits there are i + 1 attempts and i
    // counted retries. A second timer left behind by a refusal would show in the pending count.
    loop.advance(5000);
    ASSERT_EQ(transport.attempts().size(), static_cast<std::size_t>(i + 1));
    transport.refuse();
    loop.runReady();
    ASSERT_EQ(link().InterValCount(), i);
    ASSERT_EQ(loop.pendingCount(), 1u) << "exactly one retry timer";
  }
  loop.advance(5000);
  transport.accept();
  EXPECT_EQ(status(), "success");
  // Success sets the retry counter back to 0, so it counts the failures of the current outage
  // only.
  EXPECT_EQ(link().InterValCount(), 0);
  EXPECT_FALSE(link().retryArmed());
}

TEST_F(MachineLinkTest, AConnectionThatBreaksWhileOpenIsRebuilt) {
  connected();
  transport.breakConnection();
  EXPECT_EQ(status(), "onError");
  EXPECT_FALSE(link().isconnect());
  loop.advance(5000);
  EXPECT_EQ(transport.attempts().size(), 2u);
  transport.accept();
  EXPECT_EQ(status(), "success");
}

TEST_F(MachineLinkTest, NrconnectOutcomeGovernsTheRetryLoop) {
  connected();
  std::vector<bool> outcomes;
  link().onReload([&](const Json& outcome, MachineLink&) { outcomes.push_back(outcome.get<bool>()); });

  link().nrconnect();
  // waiting() has three states: empty while a reconnect runs, then true or false for its outcome.
  // The retry loop reads it to decide whether to go on.
  EXPECT_FALSE(link().waiting().has_value()) << "pending while the new attempt runs";
  EXPECT_EQ(transport.attempts().size(), 2u);
  transport.accept();
  loop.runReady();
  EXPECT_EQ(link().waiting(), std::optional<bool>(true));
  EXPECT_EQ(status(), "onReload");
  EXPECT_EQ(outcomes, std::vector<bool>{true});

  // A loss after a successful reconnect arms the retry, which stops at its first step:
  // the watchdog's next reconnect does the rebuilding.
  transport.peerClose();
  EXPECT_TRUE(link().retryArmed());
  loop.advance(5000);
  // The timer fired, but the last reconnect had ended with true, so the step made no attempt and
  // the count stays at 2.
  EXPECT_EQ(transport.attempts().size(), 2u);

  link().nrconnect();
  transport.refuse();
  loop.runReady();
  EXPECT_EQ(link().waiting(), std::optional<bool>(false));
  EXPECT_EQ(status(), "onReload") << "the status ends as onReload whatever the outcome";
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
  loop.advance(5000);
  // The failed reconnect was attempt 3. With the outcome now false, the retry after five seconds
  // makes the fourth.
  EXPECT_EQ(transport.attempts().size(), 4u) << "after a failed reconnect the loop retries again";
  transport.accept();
  EXPECT_TRUE(link().isconnect());
}

TEST_F(MachineLinkTest, ARetryWaitsForARunningReconnectAndSkipsWhenItSucceeds) {
  link();
  transport.refuse();  // retry armed for t=5000
  loop.advance(4000);
  // The first open has not happened, so the reconnect waits for it; open manually.
  loop.advance(1000);  // retry attempt 2
  transport.accept();
  // The clock is at 5000 ms here, so this retry is due at 10000 ms. The reconnect starts at 9000
  // ms and is still open when the retry fires.
  transport.peerClose();  // retry armed again
  loop.advance(4000);
  link().nrconnect();  // attempt 3, pending
  loop.advance(1000);  // the retry fires and waits for the reconnect
  EXPECT_EQ(transport.attempts().size(), 3u);
  transport.accept();
  loop.runReady();
  EXPECT_EQ(transport.attempts().size(), 3u) << "the retry was skipped";
  EXPECT_TRUE(link().isconnect());
  // Attempts 2 and 3 opened and attempt 1 was refused. A retry that did not wait would have made a
  // fourth attempt and replaced a good connection.
  EXPECT_EQ(transport.connectionsOpened(), 2);
}

TEST_F(MachineLinkTest, NcloseAndNrconnectBeforeTheFirstOpenWaitForIt) {
  // The close cannot run before there is a connection, so it is queued. The link opens first, then
  // closes in the next turn of the loop and is marked as closed on purpose.
  link().nclose();
  EXPECT_EQ(link().waitDepSize(), 1u);
  transport.accept();
  loop.runReady();
  EXPECT_TRUE(link().uniColse());
  EXPECT_FALSE(link().isconnect());
  EXPECT_EQ(status(), "onClose");
  loop.advance(60000);
  EXPECT_EQ(transport.attempts().size(), 1u) << "no retry after an explicit close";
}

TEST_F(MachineLinkTest, SetSocketUrlClosesAndTheNextAttemptUsesTheNewAddress) {
  connected();
  // An empty address is ignored: the connection stays up and the old address is kept.
  link().setSocketUrl("");
  loop.runReady();
  EXPECT_TRUE(link().isconnect());
  EXPECT_EQ(link().getSocketUrl(), address);

  link().setSocketUrl("ws://127.0.0.1:7999/ipad");
  loop.runReady();
  EXPECT_FALSE(link().isconnect());
  EXPECT_EQ(status(), "onClose");
  // Changing the address only closes. The new connection comes from the ordinary retry five
  // seconds later, which reads the address at that moment.
  loop.advance(5000);
  EXPECT_EQ(transport.attempts().back(), "ws://127.0.0.1:7999/ipad");

  // A malformed address fails at creation; the loop keeps trying every 5 s.
  transport.refuse();
  link().setSocketUrl("http://nowhere");
  loop.advance(5000);
  loop.advance(5000);
  // One attempt each for the first two addresses and two for the malformed one, which is recorded
  // as an attempt although it cannot be opened.
  EXPECT_EQ(transport.attempts().size(), 4u);
  EXPECT_EQ(transport.attempts().back(), "http://nowhere");
  link().setSocketUrl(address);
  loop.advance(5000);
  EXPECT_TRUE(transport.connecting());
}

TEST_F(MachineLinkTest, EventsOfAReplacedConnectionNeverReachTheClient) {
  connected();
  listen();
  // From here until the accept below the link has no open connection, so a frame delivered in
  // between belongs to the one it has given up.
  link().nrconnect();
  // The old connection is gone; whatever it would still say is not heard.
  transport.deliver(R"({"dataType":"DeviceStatus","alarm":[]})");
  EXPECT_TRUE(received.empty());
  transport.accept();
  loop.runReady();
  transport.deliver(R"({"dataType":"DeviceStatus","alarm":[]})");
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(status(), "onReload");
}

TEST_F(MachineLinkTest, TheStartFlagIsUpOnlyWhileAConnectionIsOpen) {
  // The flag is read anew at each step, because it depends on the status and the open state
  // together and the status alone can mislead.
  const auto flag = [this] { return store.global().getSocketStartFlag(); };
  link();
  EXPECT_FALSE(flag()) << "connecting";
  transport.accept();
  EXPECT_TRUE(flag());

  link().nrconnect();
  EXPECT_FALSE(flag()) << "the old connection is gone while the new one opens";
  transport.accept();
  loop.runReady();
  EXPECT_EQ(status(), "onReload");
  EXPECT_TRUE(flag()) << "a reconnect that opened";

  link().nrconnect();
  transport.refuse();
  loop.runReady();
  EXPECT_EQ(status(), "onReload") << "the diagnostics still show the reconnect";
  // Status "onReload" would allow a start; only the separate open state keeps the flag down here.
  EXPECT_FALSE(flag()) << "a reconnect that failed";

  loop.advance(5000);
  transport.accept();
  EXPECT_TRUE(flag());
  link().setSocketUrl("ws://no such host/ipad");
  EXPECT_FALSE(flag()) << "a new address drops the connection at once";
  link().nrconnect();  // the watchdog, with an address that cannot even be tried
  // The reconnect fails without a connection being tried, yet it must still finish and report, or
  // its outcome would stay pending.
  loop.runReady();
  EXPECT_EQ(status(), "onReload");
  EXPECT_FALSE(flag());
}

TEST_F(MachineLinkTest, AMachineGoneWhileAStartWaitsFailsItAtTheNextCheck) {
  connected();
  // The console's watchdog: every 5000 ms, a reconnect once the machine has been silent.
  loop.interval(5000, [this] { link().nrconnect(); });
  MachineExchange exchange(loop, link(), store);
  std::vector<std::int64_t> failedAt;
  exchange.begin({{"dataType", "startTraining"}}, {{"dataType", "startTrainingCheck"}},
                 [&] { failedAt.push_back(loop.now()); });
  const std::int64_t begun = loop.now();
  loop.advance(1000);
  transport.breakConnection();  // the controller stops
  // Every later attempt finds nobody listening.
  for (int ms = 0; ms < 7000; ms += 100) {
    loop.advance(100);
    transport.refuse();
  }
  // The link breaks at 1000 ms, and neither the watchdog nor the retries get it back. The check
  // due at 8000 ms finds it down, calls the failure callback once and sends no check message.
  EXPECT_EQ(failedAt, std::vector<std::int64_t>{begun + 8000});
  EXPECT_FALSE(exchange.running());
  for (const auto& text : transport.sent()) EXPECT_EQ(text.find("startTrainingCheck"), std::string::npos);
}

// A machine that keeps the link up and never answers: three checks, then the exchange stalls
// and sends nothing more until told to retry; a reply starts the count afresh.
TEST_F(MachineLinkTest, AnExchangeStallsAfterThreeUnansweredChecksAndARetryWaitsThreeMore) {
  connected();
  MachineExchange exchange(loop, link(), store);
  int stalls = 0;
  int failures = 0;
  // Searches for the check's name, which the begin message "startTraining" does not contain, so
  // only the checks are counted.
  const auto checks = [&] {
    return static_cast<std::size_t>(std::count_if(transport.sent().begin(), transport.sent().end(), [](const auto& text) {
      return text.find("startTrainingCheck") != std::string::npos;
    }));
  };
  exchange.begin({{"dataType", "startTraining"}}, {{"dataType", "startTrainingCheck"}}, [&] { ++failures; },
                 [&] { ++stalls; });
  // Checks go out at 8000, 16000 and 24000 ms. The stall is declared one interval after the third,
  // at 32000 ms, so the last check also gets its full time for a reply.
  loop.advance(24000);
  EXPECT_EQ(checks(), 3u);
  EXPECT_EQ(stalls, 0);
  EXPECT_TRUE(exchange.running());
  loop.advance(8000);
  EXPECT_EQ(stalls, 1);
  EXPECT_TRUE(exchange.stalled());
  EXPECT_FALSE(exchange.running());
  loop.advance(80000);
  EXPECT_EQ(checks(), 3u) << "a stalled exchange sends nothing";
  // A stalled exchange still occupies the slot, although running() is already false.
  EXPECT_FALSE(exchange.begin({{"dataType", "x"}}, {{"dataType", "y"}}, {})) << "one exchange at a time";

  // Retry: a check at once, two more, then the stall again.
  ASSERT_TRUE(exchange.retry());
  EXPECT_EQ(checks(), 4u);
  EXPECT_FALSE(exchange.retry()) << "only a stalled exchange retries";
  loop.advance(16000);
  EXPECT_EQ(checks(), 6u);
  EXPECT_EQ(stalls, 1);
  loop.advance(8000);
  EXPECT_EQ(stalls, 2);
  EXPECT_EQ(checks(), 6u);

  // A reply while stalled takes the wait up again; replies keep it waiting as long as they come.
  exchange.answered();
  EXPECT_FALSE(exchange.stalled());
  for (int i = 0; i < 10; ++i) {
    loop.advance(8000);
    exchange.answered();
  }
  EXPECT_EQ(stalls, 2);
  EXPECT_TRUE(exchange.running());

  // A retry with the link down fails the exchange instead.
  loop.advance(32000);
  ASSERT_TRUE(exchange.stalled());
  transport.breakConnection();
  const std::size_t sentBefore = transport.sent().size();
  // retry() returns true because the exchange was stalled and the call was taken up, even though
  // the outcome is a failure. Nothing is sent, and the stall callback is not called again.
  EXPECT_TRUE(exchange.retry());
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(exchange.stalled());
  EXPECT_FALSE(exchange.running());
  EXPECT_EQ(transport.sent().size(), sentBefore);
  EXPECT_EQ(stalls, 3);
}

TEST_F(MachineLinkTest, DeferredSendsReconnectsAndClosesRunInCallOrder) {
  // All four calls come before the first open, so none of them acts yet; they share one queue
  // whatever their kind.
  link().nsend({{"dataType", "first"}});
  link().nrconnect();
  link().nsend({{"dataType", "second"}});
  link().nclose();
  EXPECT_EQ(link().waitDepSize(), 4u);
  transport.accept();
  loop.runReady();
  // "first" goes out on the connection that opened; the reconnect then replaces it, so
  // "second" meets a connection that is not open yet, as it would have without the wait.
  ASSERT_EQ(transport.sent().size(), 1u);
  EXPECT_NE(transport.sent()[0].find("\"first\""), std::string::npos);
  EXPECT_EQ(transport.attempts().size(), 2u);
  EXPECT_TRUE(loggedLine("sendSocketMessage-fail"));
  EXPECT_TRUE(link().uniColse()) << "the close came last";
  EXPECT_EQ(link().waitDepSize(), 0u);

  // A send made while earlier requests still wait joins the end of the line.
  client.reset();
  transport.clearSent();
  MachineLink& second = link();
  second.nrconnect();
  transport.accept();  // the reconnect is left for the next turn of the loop
  // The connection is open at this point, but the reconnect is still queued. Sending directly
  // would overtake it, so the message waits behind it.
  second.nsend({{"dataType", "third"}});
  EXPECT_TRUE(transport.sent().empty());
  loop.runReady();
  EXPECT_TRUE(transport.sent().empty()) << "after the reconnect, not before it";
  transport.accept();
  second.nsend({{"dataType", "fourth"}});
  // Only "fourth" is there: "third" met the connection that was still opening and was lost, not
  // held for later.
  ASSERT_EQ(transport.sent().size(), 1u);
}

std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  // Counts only the time this thread spent on a processor, so waiting for other processes does not
  // add to the measured span.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Object keys were once inserted by linear search: a frame like this one held the console
// thread for 9.5 s. The whole path (parse, bookkeeping, listener) is linear now.
TEST_F(MachineLinkTest, AFrameWithTwentyFiveThousandKeysIsHandledQuickly) {
  connected();
  listen();
  std::string text = R"({"dataType":"StatusInfo","data":{"rule":{)";
  // The keys "0" to "24999" are all different, so each one is a new insertion. With realPos the
  // object has 25001 members.
  for (int i = 0; i < 25000; ++i) text += "\"" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
  text += R"("realPos":512}}})";
  // The frame has to stay under the size limit; a larger one would end the connection and the
  // timing would measure nothing.
  ASSERT_LT(text.size(), maxMachineFrameBytes);
  // The thread's own processor time: a busy machine stretches the wall clock, not this.
  const auto start = threadCpuTime();
  transport.deliver(text);
  const auto took = threadCpuTime() - start;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["data"]["rule"].size(), 25001u);
  EXPECT_EQ(store.global().realPos(), 512);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

TEST(MachineUrl, OnlyPlainWebSocketAddressesAreUsable) {
  struct Case {
    const char* url;
    bool usable;
    const char* host;
    int port;
    const char* path;
  };
  // The usable rows show what is filled in: the scheme may be in capitals, a missing port becomes
  // 80, a missing path becomes "/", the query stays with the path, and the brackets of an IPv6
  // host are taken off. Port 99999 is refused because ports end at 65535.
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:7400/ipad", true, "127.0.0.1", 7400, "/ipad"},
      {"WS://localhost/ipad?x=1", true, "localhost", 80, "/ipad?x=1"},
      {"ws://[::1]:7400", true, "::1", 7400, "/"},
      {"wss://127.0.0.1:7400/ipad", false, "", 0, ""},
      {"http://127.0.0.1:7400/ipad", false, "", 0, ""},
      {"ws://:7400/ipad", false, "", 0, ""},
      {"ws://127.0.0.1:99999/ipad", false, "", 0, ""},
      {"ws://127.0.0.1:x/ipad", false, "", 0, ""},
      {"ws://user@127.0.0.1/ipad", false, "", 0, ""},
      {"ws://127.0.0.1/ip ad", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseMachineUrl(c.url);
    ASSERT_EQ(parsed.has_value(), c.usable);
    // A refused address has no parts to compare; its row carries placeholders for them.
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->path, c.path);
  }
}

TEST(MachineUrl, TheEnvironmentOverridesTheDefaultAddress) {
  unsetenv("VELMORK_MACHINE_URL");
  EXPECT_EQ(machineUrlFromEnvironment(), "ws://127.0.0.1:7400/ipad");
  setenv("VELMORK_MACHINE_URL", "ws://127.0.0.1:7555/ipad", 1);
  EXPECT_EQ(machineUrlFromEnvironment(), "ws://127.0.0.1:7555/ipad");
  // An empty variable counts as unset and gives the default address again.
  setenv("VELMORK_MACHINE_URL", "", 1);
  EXPECT_EQ(machineUrlFromEnvironment(), "ws://127.0.0.1:7400/ipad");
  // The environment belongs to the whole process, so the variable is removed for whatever runs
  // next.
  unsetenv("VELMORK_MACHINE_URL");
}

}  // namespace
}  // namespace velmork
