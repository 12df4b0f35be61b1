#pragma once
// The request function every cloud operation goes through: service root + "/api/fitness" +
// the operation's path, JSON content type, the stored token read afresh for each call, one
// time-out for the whole exchange. A 200 reply completes the call with its body (and shows the
// service's `msg` when `success` is not true); everything else fails it quietly. No retry, no
// queue, no cache.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_client.hpp"
#include "cloud/toast_sink.hpp"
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

  bool success() const { return completed && body.is_object() && field(body, "success") == true; }
  const Json& data() const { return field(body, "data"); }
};

using CloudDone = std::function<void(const CloudResult&)>;

class CloudClient {
 public:
  static constexpr std::string_view apiPath = "/api/fitness";
  static constexpr std::int64_t defaultTimeoutMs = 30000;
  static constexpr std::string_view tokenHeader = "x-tambrel-token";
  // A stored token longer than this, or with CR, LF or NUL in it, is never put in a request:
  // the call fails instead.
  static constexpr std::size_t maxTokenBytes = 4096;

  // `serviceRoot` is "scheme://host[:port]"; `timeoutMs` is only ever shortened by tests.
  CloudClient(Loop& loop, HttpClient& http, LocalState& state, ToastSink& toasts, std::string serviceRoot,
              std::int64_t timeoutMs = defaultTimeoutMs);
  ~CloudClient();
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // `done` runs once on the loop, never inside this call. Nothing is thrown: whatever goes
  // wrong while sending ends the call as failed.
  void request(const CloudCall& call, CloudDone done);

  const std::string& serviceBase() const { return base_; }

 private:
  struct Pending {
    HttpRequestId http = 0;
    TimerId timer = 0;
    CloudDone done;
    std::string line;  // "POST /path" for log lines; never headers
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
  // Completions already posted to the loop check this before touching the client.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmork
