#pragma once
// The request function every cloud operation goes through: service root + "/api/fitness" +
// the operation's path, JSON content type, the stored token read afresh for each call (or the
// one the caller names), one time-out for the whole exchange. A 200 reply completes the call
// with its body (and shows the service's `msg` when `success` is not true, unless the call is
// quiet or the session it was made in is no longer the one at the console); everything else
// fails it quietly. No retry, no queue, no cache.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client.hpp"
#include "cloud/toast_sink.hpp"
#include "core/async_scope.hpp"
#include "core/json.hpp"
#include "core/local_state.hpp"
#include "core/loop.hpp"

namespace velmork {

// What an operation hands to the request function.
struct CloudCall {
  std::string method;  // "get" or "post"; sent upper-case
  std::string url;     // below the service base, beginning with "/"; may carry a query
  std::optional<Json> data;
};

struct CloudResult {
  bool completed = false;  // false: failed (status not 200, time-out, no reply, not JSON)
  int status = 0;          // the reply's HTTP status; 0 when no reply came
  Json body;               // the reply body when completed
  std::string failure;     // why it failed, for log lines
  // The reply's Retry-After header as sent (a 429 or 503 says when to come back); empty if none.
  std::string retryAfter;

  bool success() const { return completed && body.is_object() && field(body, "success") == true; }
  const Json& data() const { return field(body, "data"); }
  // The service turned the call down for its session (expired, or not the member the call is
  // about): HTTP 401 or 403, or a refusal whose `code` is 401 or 403.
  bool authRefused() const;
};

struct CloudCallOptions {
  // The session to make the call in; nothing: whoever is signed in when it is sent.
  std::optional<std::string> token;
  // No toast for a refusal, whoever is at the console.
  bool quiet = false;
};

using CloudDone = std::function<void(const CloudResult&)>;

class CloudClient {
 public:
  static constexpr std::string_view apiPath = "/api/fitness";
  static constexpr std::int64_t defaultTimeoutMs = 30000;
  static constexpr std::string_view tokenHeader = "x-tambrel-token";
  // A stored token longer than this, or with CR, LF or NUL in it, is never put in a request:
  // the call fails instead.
  static constexpr std::size_t maxTokenBytes = LocalState::maxTokenBytes;

  // `serviceRoot` is "scheme://host[:port]"; `timeoutMs` is only ever shortened by tests.
  CloudClient(Loop& loop, HttpClient& http, LocalState& state, ToastSink& toasts, std::string serviceRoot,
              std::int64_t timeoutMs = defaultTimeoutMs);
  ~CloudClient();
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // `done` runs once on the loop, never inside this call. Nothing is thrown: whatever goes
  // wrong while sending ends the call as failed.
  // A refusal's toast shows only while the session the call was made in is still the one at
  // the console, so nobody sees what a call of the person before them brought back.
  void request(const CloudCall& call, CloudDone done, CloudCallOptions options = {});

  const std::string& serviceBase() const { return base_; }

 private:
  struct Pending {
    HttpRequestId http = 0;
    TimerId timer = 0;
    CloudDone done;
    std::string line;  // "POST /path" for log lines; never headers
    std::string token;  // the session the call went out in; only compared, never logged
    bool quiet = false;
  };
  void finish(std::uint64_t key, const HttpOutcome* outcome);
  void failSoon(std::uint64_t key, std::string reason);

  Loop& loop_;
  HttpClient& http_;
  LocalState& state_;
  ToastSink& toasts_;
  std::string base_;
  std::int64_t timeoutMs_;
  std::uint64_t nextKey_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  // Last: the time-outs, and completions already posted to the loop, end with the client.
  AsyncScope scope_{loop_};
};

}  // namespace velmork
