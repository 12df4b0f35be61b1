#pragma once
// Reports the console's uncaught errors to the hosted error-reporting service: one event per
// error, posted as an envelope to the project's ingest endpoint. Sending never blocks the loop;
// while the service cannot be reached a small queue keeps the newest reports and drops the
// oldest. Reports carry the error text only: never the session token, never request headers.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "cloud/http_client.hpp"
#include "core/async_scope.hpp"
#include "core/json.hpp"
#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

// "https://<32-hex public key>@<ingest host>[:port][/<path>]/<numeric project id>".
struct ErrorReportingAddress {
  std::string text;  // as configured
  std::string publicKey;
  std::string projectId;
  std::string origin;      // scheme://host[:port]
  std::string pathPrefix;  // path before the project id, without the trailing "/"

  std::string envelopeUrl() const { return origin + pathPrefix + "/api/" + projectId + "/envelope/"; }
};

// Nothing for an address of any other form (plain http only for a loopback host).
std::optional<ErrorReportingAddress> parseErrorReportingAddress(std::string_view text);

struct ErrorReporterOptions {
  std::string release;                   // "velmork@0.3.3"
  std::string environment = "production";
  std::size_t maxQueued = 20;
  std::int64_t retryDelayMs = 30000;     // after a failed send
  std::int64_t sendTimeoutMs = 10000;
};

class ErrorReporter {
 public:
  // Texts that must never leave the console (the session token): removed from every report.
  using SecretSource = std::function<std::string()>;

  ErrorReporter(Loop& loop, HttpClient& http, ErrorReportingAddress address, ErrorReporterOptions options,
                SecretSource secrets = {});
  ~ErrorReporter();
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;

  // Nothing when the address is empty (reporting off) or malformed (one log line).
  static std::unique_ptr<ErrorReporter> create(Loop& loop, HttpClient& http, std::string_view address,
                                               ErrorReporterOptions options, SecretSource secrets = {});

  // Makes this reporter the receiver of what escapes the loop's handlers.
  void attachTo(Loop& loop);

  // An error that reached the loop boundary.
  void report(std::string_view what);
  // An error the page forwarded.
  void reportPageError(std::string_view message, std::string_view stack = {});

  std::size_t queuedCount() const { return queue_.size(); }
  std::size_t droppedCount() const { return dropped_; }
  std::size_t sentCount() const { return sent_; }

 private:
  void enqueue(std::string_view type, std::string_view message, std::string_view stack);
  std::string scrub(std::string_view text) const;
  std::string randomHex(std::size_t digits);
  void pump();
  void onSent(const HttpOutcome& outcome);

  Loop& loop_;
  HttpClient& http_;
  ErrorReportingAddress address_;
  ErrorReporterOptions options_;
  SecretSource secrets_;
  std::string traceId_;  // one trace per run of the console
  std::mt19937_64 random_;
  std::deque<std::string> queue_;  // envelopes not yet delivered, oldest first
  std::optional<std::string> inFlight_;
  HttpRequestId inFlightId_ = 0;
  OneShotTimer retryTimer_{loop_};
  std::size_t dropped_ = 0;
  std::size_t sent_ = 0;
  // Last: the loop's error sink and an answer still to come do nothing once the reporter goes.
  AsyncScope scope_{loop_};
};

}  // namespace velmork
