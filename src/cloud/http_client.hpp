#pragma once
// The one way the console speaks HTTP. Implementations complete every request on the console
// loop, exactly once, unless it was cancelled first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmork {

struct HttpRequest {
  std::string method;  // upper-case, as sent
  std::string url;     // absolute: scheme://host[:port]/path[?query]
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // The whole exchange (resolve, connect, handshake, write, read) must fit in this.
  std::int64_t timeoutMs = 30000;
  // A longer response body fails the request instead of being held in memory.
  std::uint64_t maxBodyBytes = 16 * 1024 * 1024;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // As received, in order; names in the case the peer sent them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const {
    const auto same = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
      }
      return true;
    };
    for (const auto& [key, value] : headers)
      if (same(key, name)) return value;
    return std::nullopt;
  }
};

// Either a response of any status, or the reason no response came (for log lines only).
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::string failure;

  static HttpOutcome reply(int status, std::string body,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {HttpResponse{status, std::move(body), std::move(headers)}, {}};
  }
  static HttpOutcome failed(std::string reason) { return {std::nullopt, std::move(reason)}; }
};

// By value, so that a receiver can keep the body without a copy: an update package is hundreds
// of megabytes.
using HttpDone = std::function<void(HttpOutcome)>;
using HttpRequestId = std::uint64_t;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpRequestId send(HttpRequest request, HttpDone done) = 0;
  // After this the request's completion never runs; an unknown or finished id is ignored.
  virtual void cancel(HttpRequestId id) = 0;
};

}  // namespace velmork
