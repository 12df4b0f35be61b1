/*
 * Checks that calls to the cloud are kept until they get an answer, across retries and restarts. A
 * ConsoleRun stands for one run of the program, and runs that share a key-value store see each
 * other's unanswered calls. Calls pass from the outbox through the client to a scripted HTTP
 * client, and the manual loop decides when answers, timeouts and retries happen.
 */
#include "cloud/cloud_outbox.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "cloud/cloud_api.hpp"
#include "cloud/scripted_http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/manual_loop.hpp"
#include "test_support.hpp"

namespace velmork {
namespace {

HttpOutcome answer(bool success) {
  return HttpOutcome::reply(200, toText(Json{{"success", success}, {"msg", success ? "" : "no such plan"}}));
}

// One run of the console: its own loop, client and outbox over the key-value store that
// survives between runs.
struct ConsoleRun {
  // Each member below takes references to members above it, so their order must stay as it is. The
  // store is passed in because it has to outlive the run.
  explicit ConsoleRun(KeyValueStore& store) : state(store, std::nullopt) {}
  ManualLoop loop;
  ScriptedHttpClient http{loop};
  LocalState state;
  test::RecordingToasts toasts;
  CloudClient client{loop, http, state, toasts, "http://127.0.0.1:7500"};
  CloudOutbox outbox{loop, client, state};

  std::vector<std::string> paths() const {
    std::vector<std::string> result;
    // Cuts off scheme, host and port. A URL without "/api" would make substr throw, as find then
    // returns npos.
    for (const auto& sent : http.sent()) result.push_back(sent.request.url.substr(sent.request.url.find("/api")));
    return result;
  }
};

// A refusal or a 404 is an answer too, and sending the call again would not change it. A 503 or a
// lost connection leaves the call waiting.
TEST(CloudOutbox, OnlyCallsWithoutAnAnswerWait) {
  struct Case {
    const char* what;
    HttpOutcome outcome;
    std::size_t waiting;
  };
  const Case cases[] = {
      {"accepted", answer(true), 0},
      {"refused", answer(false), 0},
      {"client error", HttpOutcome::reply(404, "gone"), 0},
      {"server error", HttpOutcome::reply(503, "busy"), 1},
      {"no connection", HttpOutcome::failed("connection refused"), 1},
  };
  for (const Case& c : cases) {
    MemoryKeyValueStore store;
    ConsoleRun run(store);
    run.http.script(c.outcome);
    run.outbox.send(cloudcalls::trainingActionClose(27, 501, Json::array()));
    EXPECT_EQ(run.outbox.waiting(), 1u) << c.what;  // kept before it leaves
    run.loop.runReady();
    EXPECT_EQ(run.outbox.waiting(), c.waiting) << c.what;
  }
}

TEST(CloudOutbox, ATimedOutCallIsSentAgainPeriodicallyAndAfterARestartUntilAnswered) {
  MemoryKeyValueStore store;
  {
    ConsoleRun first(store);
    first.outbox.start();
    first.outbox.send(cloudcalls::deleteCountPlanRecord(27, 501, 2));
    first.outbox.send(cloudcalls::trainingActionClose(27, 501, Json::array({{{"type", "count"}}})));
    first.loop.advance(CloudClient::defaultTimeoutMs);  // neither gets an answer
    EXPECT_EQ(first.outbox.waiting(), 2u);
    // The two steps add up to one whole retry period since start. The calls timed out earlier, so
    // the retry sends both again: 2 + 2 = 4 requests.
    first.loop.advance(CloudOutbox::retryPeriodMs - CloudClient::defaultTimeoutMs);
    EXPECT_EQ(first.paths().size(), 4u);  // both again, nothing twice at once
    // One retry fails and the other is still open when the run ends, so both remain in the store.
    first.http.answerLatest(HttpOutcome::failed("connection reset"));
    first.loop.runReady();
  }
  ConsoleRun second(store);
  second.outbox.start();
  // Starting is enough to send what the earlier run left behind, in the original order.
  ASSERT_EQ(second.paths(), (std::vector<std::string>{"/api/fitness/paid/data", "/api/fitness/TrainingAction/close"}));
  EXPECT_EQ(*second.http.sent()[1].request.body,
            R"({"userId":27,"planId":501,"tableData":[{"type":"count"}]})");
  second.http.answer(second.http.sent()[0].id, answer(true));
  second.http.answer(second.http.sent()[1].id, answer(true));
  second.loop.runReady();
  EXPECT_EQ(second.outbox.waiting(), 0u);
  second.loop.advance(CloudOutbox::retryPeriodMs);
  EXPECT_EQ(second.http.sent().size(), 2u);

  // A new call numbers on after what the store held.
  second.outbox.send(cloudcalls::deleteCountPlanRecord(27, 501, 3));
  // Two calls came before and both are gone from the store by now, yet the new one gets 3 and not
  // 1.
  EXPECT_EQ(second.state.getCloudOutbox()[0]["id"], 3);
}

}  // namespace
}  // namespace velmork
