/*
 * Keeps each completion in a map under its request id until answer() runs it or cancel() removes
 * it.
 */
#include "cloud/scripted_http_client.hpp"

namespace velmork {

HttpRequestId ScriptedHttpClient::send(HttpRequest request, HttpDone done) {
  const HttpRequestId id = nextId_++;
  sent_.push_back({id, std::move(request)});
  pending_.emplace(id, std::move(done));
  if (!script_.empty()) {
    HttpOutcome outcome = std::move(script_.front());
    script_.pop_front();
    // Posted, so the caller has its id before the completion runs. A cancel in between uses up the
    // outcome without an answer.
    loop_.post([this, id, outcome = std::move(outcome)] { answer(id, outcome); });
  }
  return id;
}

void ScriptedHttpClient::cancel(HttpRequestId id) {
  if (pending_.erase(id) > 0) ++cancelled_;
}

bool ScriptedHttpClient::answer(HttpRequestId id, const HttpOutcome& outcome) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return false;
  HttpDone done = std::move(found->second);
  // Erased before the call, because the completion may itself send or cancel.
  pending_.erase(found);
  done(outcome);
  return true;
}

bool ScriptedHttpClient::answerLatest(const HttpOutcome& outcome) {
  if (pending_.empty()) return false;
  // Ids only rise and the map is sorted, so the last key is the newest request.
  return answer(pending_.rbegin()->first, outcome);
}

}  // namespace velmork
