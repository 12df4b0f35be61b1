// The request layer with the real client against velmork-cloud-dev on loopback.
#include <gtest/gtest.h>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_outbox.hpp"
#include "cloud_dev_process.hpp"
#include "core/key_value_store.hpp"

namespace velmork {
namespace {

// Sends cloud calls through the real HTTP client to a service process on loopback, and checks both
// what the caller gets back and what the user is shown. A typical test posts a fault to the
// service's control endpoint, starts a call, runs the loop until the callback delivers a result,
// and then compares that result with the recorded toasts. Faults have to be injected before the
// call they are meant to hit. Loop, HTTP client, state and toast recorder are shared by every
// client a test builds.
struct RecordingToasts final : ToastSink {
  void showToast(std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

class CloudRequestTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the service needs the folder's path,
  // the HTTP client needs the loop, and the cloud client is built from nearly everything above it.
  test::TempFolder folder;
  test::CloudDevProcess cloud{folder.path / "cloud.db"};
  AsioLoop loop;
  std::unique_ptr<HttpClient> http = makeBeastHttpClient(loop);
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  RecordingToasts toasts;
  CloudClient client{loop, *http, state, toasts, cloud.root()};
  CloudApi api{client};

  // Turns a callback-style call into a return value by running the loop until the callback has
  // stored a result. If the wait gives up, the expectation fails but a default result still comes
  // back, so the caller never reads an empty optional.
  CloudResult call(const std::function<void(CloudDone)>& start) {
    std::optional<CloudResult> result;
    start([&](const CloudResult& r) { result = r; });
    EXPECT_TRUE(test::runUntil(loop, [&] { return result.has_value(); }));
    return result.value_or(CloudResult{});
  }

  // An ASSERT returns only from this function, so when the service rejects a fault the failure is
  // recorded but the calling test carries on.
  void injectFault(const Json& fault) {
    auto reply = test::postJson(loop, *http, cloud.root() + "/control/faults", fault);
    ASSERT_EQ(field(reply, "success"), true) << toText(reply);
  }

  Json receivedRequests() { return field(test::getJson(loop, *http, cloud.root() + "/control/requests"), "data"); }
};

TEST_F(CloudRequestTest, AVisitorSendsTheTokenHeaderEmpty) {
  auto result = call([&](CloudDone done) { api.user.initData(done); });
  ASSERT_TRUE(result.success());
  EXPECT_EQ(field(result.data(), "modeList").size(), 8u);

  Json received = receivedRequests();
  // Exactly one entry: the query that fetches this list must not appear in it beside the API call.
  ASSERT_EQ(received.size(), 1u);
  const Json& headers = received[0]["headers"];
  ASSERT_TRUE(headers.contains("x-tambrel-token"));
  EXPECT_EQ(headers["x-tambrel-token"], "");
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(received[0]["method"], "GET");
  EXPECT_EQ(received[0]["target"], "/api/fitness/paid/init/data");
}

TEST_F(CloudRequestTest, RefusalsToastAndCompleteWhileOtherFailuresStayQuiet) {
  struct Case {
    const char* name;
    Json fault;
    // True when the service answered in its own JSON form, even with a refusal; success is read
    // separately from the body.
    bool completed;
    std::vector<std::string> toasts;
  };
  const std::vector<Case> cases = {
      {"refusal", {{"path", "/generate/scan/id"}, {"kind", "refuse"}, {"msg", "x"}}, true, {"x"}},
      {"no content", {{"path", "/generate/scan/id"}, {"kind", "no-content"}}, false, {}},
      {"server error", {{"path", "/generate/scan/id"}, {"kind", "status"}, {"status", 500}}, false, {}},
      {"not JSON", {{"path", "/generate/scan/id"}, {"kind", "non-json"}}, false, {}},
      {"connection dropped", {{"path", "/generate/scan/id"}, {"kind", "close"}}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder lives for the whole test, so without this the refusal's "x" would fail the next
    // case, which expects no toasts.
    toasts.shown.clear();
    injectFault(c.fault);
    auto result = call([&](CloudDone done) { api.user.queryScanCodeInfo(done); });
    EXPECT_EQ(result.completed, c.completed) << result.failure;
    EXPECT_EQ(toasts.shown, c.toasts);
    if (c.completed) {
      EXPECT_EQ(field(result.body, "success"), false);
      EXPECT_EQ(field(result.body, "msg"), "x");
    }
  }
  // The faults were used up: the next call is served normally.
  EXPECT_TRUE(call([&](CloudDone done) { api.user.queryScanCodeInfo(done); }).success());
}

// The outbox needs the status and when to come back to decide what becomes of a kept call.
TEST_F(CloudRequestTest, AFailedCallCarriesItsStatusAndRetryAfter) {
  injectFault({{"path", "/generate/scan/id"}, {"kind", "status"}, {"status", 429}, {"retryAfter", "7"}});
  auto result = call([&](CloudDone done) { api.user.queryScanCodeInfo(done); });
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.status, 429);
  EXPECT_EQ(result.retryAfter, "7");
  EXPECT_EQ(CloudOutbox::verdict(result), CloudOutbox::Verdict::retry);
  injectFault({{"path", "/generate/scan/id"}, {"kind", "no-content"}});
  result = call([&](CloudDone done) { api.user.queryScanCodeInfo(done); });
  EXPECT_EQ(result.status, 204);
  // This reply was given no retry time, so the empty string also shows that the 7 from the first
  // call is not carried over.
  EXPECT_EQ(result.retryAfter, "");
  EXPECT_EQ(CloudOutbox::verdict(result), CloudOutbox::Verdict::retry);
}

TEST_F(CloudRequestTest, ASlowServiceFailsTheCallAtTheTimeOut) {
  // Only the time-out seam is shortened; the service holds its answer for 5 s.
  CloudClient impatient{loop, *http, state, toasts, cloud.root(), 300};
  injectFault({{"path", "/paid/init/data"}, {"kind", "delay"}, {"delayMs", 5000}});
  const auto started = std::chrono::steady_clock::now();
  std::optional<CloudResult> result;
  // The fixture's api is bound to the fixture's own client, so this one is asked directly.
  impatient.request(cloudcalls::initData(), [&](const CloudResult& r) { result = r; });
  ASSERT_TRUE(test::runUntil(loop, [&] { return result.has_value(); }, 4000));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result->completed);
  EXPECT_TRUE(toasts.shown.empty());
  // Lies between the time-out of 300 and the 5000 ms delay, with slack for a slow machine: a
  // result inside 3 s cannot be the held answer arriving.
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST_F(CloudRequestTest, AnUnreachableServiceFailsQuietly) {
  test::ClosedPort closed;
  CloudClient nowhere{loop, *http, state, toasts, "http://127.0.0.1:" + std::to_string(closed.port())};
  std::optional<CloudResult> result;
  nowhere.request(cloudcalls::initData(), [&](const CloudResult& r) { result = r; });
  ASSERT_TRUE(test::runUntil(loop, [&] { return result.has_value(); }));
  EXPECT_FALSE(result->completed);
  EXPECT_TRUE(toasts.shown.empty());
}

TEST_F(CloudRequestTest, PlainHttpLeavesOnlyForLoopback) {
  auto outcome = test::fetch(loop, *http, HttpRequest{"GET", "http://cloud.example/api", {}, std::nullopt, 1000});
  EXPECT_FALSE(outcome.response);
  // The text must mention loopback, which tells this refusal apart from a failed name lookup.
  EXPECT_NE(outcome.failure.find("loopback"), std::string::npos);
}

}  // namespace
}  // namespace velmork
