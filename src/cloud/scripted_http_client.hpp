#pragma once
// HTTP client for tests: records every request and answers only when the test says so, either
// from a script of outcomes queued in advance or by answering a pending request explicitly.
#include <deque>
#include <map>

#include "cloud/http_client.hpp"
#include "core/loop.hpp"

namespace velmork {

class ScriptedHttpClient final : public HttpClient {
 public:
  explicit ScriptedHttpClient(Loop& loop) : loop_(loop) {}

  HttpRequestId send(HttpRequest request, HttpDone done) override;
  void cancel(HttpRequestId id) override;

  // The next request sent is answered with this outcome (on the loop, after the current handler).
  void script(HttpOutcome outcome) { script_.push_back(std::move(outcome)); }
  // Answers a request still pending; false when it is not pending (answered or cancelled).
  bool answer(HttpRequestId id, const HttpOutcome& outcome);
  bool answerLatest(const HttpOutcome& outcome);

  struct Sent {
    HttpRequestId id;
    HttpRequest request;
  };
  const std::vector<Sent>& sent() const { return sent_; }
  std::size_t pendingCount() const { return pending_.size(); }
  std::size_t cancelledCount() const { return cancelled_; }

 private:
  Loop& loop_;
  HttpRequestId nextId_ = 1;
  std::vector<Sent> sent_;
  std::deque<HttpOutcome> script_;
  std::map<HttpRequestId, HttpDone> pending_;
  std::size_t cancelled_ = 0;
};

}  // namespace velmork
