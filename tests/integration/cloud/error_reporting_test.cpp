// The error reporter with the real client against a tiny ingest endpoint on loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "cloud/error_reporter.hpp"
#include "cloud_dev_process.hpp"
#include "http_server.hpp"

namespace velmork {
namespace {

// Runs the error reporter against a small HTTP server, or against a closed port, and checks what
// leaves the process and what is held back. The endpoint records requests on its own thread while
// the test runs the reporter's loop on another, so the recorded list is shared under a mutex. This
// key goes into the endpoint's address and is expected again in the auth header.
constexpr const char* publicKey = "c0ffee00c0ffee00c0ffee00c0ffee00";

// Accepts envelopes on its own thread and keeps what arrived.
class IngestEndpoint {
 public:
  IngestEndpoint()
      : server_(
            [this](const clouddev::ServiceRequest& request) {
              std::lock_guard lock(mutex_);
              received_.push_back(request);
              return clouddev::ServiceReply{200, "application/json", R"({"id":"ok"})", {}, 0, false};
            },
            0),
        thread_([this] { server_.run(); }) {}
  ~IngestEndpoint() {
    // The thread ends when run() returns, so stop has to come before join; destroying a thread
    // that is still joinable would terminate the program.
    server_.stop();
    thread_.join();
  }
  std::string address() const {
    return std::string("http://") + publicKey + "@127.0.0.1:" + std::to_string(server_.port()) + "/42";
  }
  // Returns a copy made under the lock, so the caller can read it while the server thread goes on
  // appending.
  std::vector<clouddev::ServiceRequest> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Members are built in declaration order: lock and list before the server whose handler uses
  // them, and the server before the thread that runs it.
  std::mutex mutex_;
  std::vector<clouddev::ServiceRequest> received_;
  clouddev::HttpServer server_;
  std::thread thread_;
};

TEST(ErrorReporting, AnErrorAtTheLoopBoundaryArrivesWithTheKeyAndWithoutTheToken) {
  IngestEndpoint ingest;
  AsioLoop loop;
  auto http = makeBeastHttpClient(loop);
  const std::string token = "3b1f0c9e2a-session-token";
  auto reporter = ErrorReporter::create(loop, *http, ingest.address(), {"velmork@0.3.3", "test"}, [&] { return token; });
  ASSERT_TRUE(reporter);
  reporter->attachTo(loop);

  // The message contains the token, so the envelope must show that it was replaced before sending.
  loop.post([&] { throw std::runtime_error("handler failed while holding " + token); });
  ASSERT_TRUE(test::runUntil(loop, [&] { return reporter->sentCount() == 1; }));

  auto received = ingest.received();
  ASSERT_EQ(received.size(), 1u);
  const auto& request = received[0];
  // The address ends in /42, and that part comes back inside the request path.
  EXPECT_EQ(request.target, "/api/42/envelope/");
  EXPECT_NE(request.headers.at("x-sentry-auth").find(std::string("sentry_key=") + publicKey), std::string::npos);
  EXPECT_EQ(request.headers.count("x-tambrel-token"), 0u);
  EXPECT_EQ(request.body.find(token), std::string::npos);
  EXPECT_NE(request.body.find("handler failed while holding [redacted]"), std::string::npos);
  EXPECT_NE(request.body.find(R"("sample_rate":"1")"), std::string::npos);
}

TEST(ErrorReporting, TheQueueStaysBoundedWhileTheEndpointIsDown) {
  test::ClosedPort closed;
  const int port = closed.port();
  AsioLoop loop;
  auto http = makeBeastHttpClient(loop);
  ErrorReporterOptions options{"velmork@0.3.3", "test", 5, 200, 2000};
  auto reporter = ErrorReporter::create(
      loop, *http, std::string("http://") + publicKey + "@127.0.0.1:" + std::to_string(port) + "/42", options);
  ASSERT_TRUE(reporter);
  for (int i = 0; i < 40; ++i) reporter->report("offline error " + std::to_string(i));
  EXPECT_LE(reporter->queuedCount(), 5u);
  // Let a few sends fail against the closed port; reporting never grows past its bound.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  test::runUntil(loop, [&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_LE(reporter->queuedCount(), 5u);
  // Nothing can be sent, so 40 reports less at most 5 still queued leaves at least 35 dropped.
  EXPECT_GE(reporter->droppedCount(), 35u);
  EXPECT_EQ(reporter->sentCount(), 0u);
}

}  // namespace
}  // namespace velmork
