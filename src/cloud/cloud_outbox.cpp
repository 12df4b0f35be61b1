/*
 * Keeps calls in local state until the service has answered them. send() stores an entry and tries
 * it at once; start() and its interval use flush() to try what is left. attempt() holds the
 * entry's id in inFlight_ until the result comes, so that flush() does not send it twice, and
 * forget() removes the entry once answered() accepts the result.
 */
#include "cloud/cloud_outbox.hpp"

#include "core/log.hpp"

namespace velmork {
namespace {

CloudCall callOf(const Json& entry) {
  CloudCall call;
  call.method = field(entry, "method").is_string() ? field(entry, "method").get<std::string>() : "post";
  call.url = field(entry, "url").is_string() ? field(entry, "url").get<std::string>() : "";
  if (entry.is_object() && entry.contains("data")) call.data = entry["data"];
  return call;
}

// Ids given out start at 1, so 0 marks an entry whose id cannot be read.
std::int64_t idOf(const Json& entry) {
  const auto id = readNumber(field(entry, "id"));
  return id ? static_cast<std::int64_t>(*id) : 0;
}

}  // namespace

CloudOutbox::CloudOutbox(Loop& loop, CloudClient& client, LocalState& state)
    : loop_(loop), client_(client), state_(state), scope_(loop) {
  // Continues above the stored ids: with 3 and 7 left waiting, the next is 8.
  for (const Json& entry : state_.getCloudOutbox()) nextId_ = std::max(nextId_, idOf(entry) + 1);
}

bool CloudOutbox::answered(const CloudResult& result) {
  if (result.completed) return true;
  // A 404 or an unreadable 200 reply counts as answered; 503 and 0 do not.
  return result.status > 0 && result.status < 500;
}

void CloudOutbox::send(const CloudCall& call, CloudDone done) {
  Json list = state_.getCloudOutbox();
  // Room is made first: 200 waiting become 199, and the new entry makes 200 again.
  while (list.size() >= capacity) {
    log::warn("cloud outbox: full; the oldest waiting call " + toText(field(list[0], "url")) + " is dropped");
    list.erase(list.begin());
  }
  Json entry{{"id", nextId_++}, {"method", call.method}, {"url", call.url}};
  if (call.data) entry["data"] = *call.data;
  list.push_back(entry);
  state_.setCloudOutbox(list);
  attempt(entry, std::move(done));
}

void CloudOutbox::start() {
  flush();
  scope_.interval(retryPeriodMs, [this] { flush(); });
}

void CloudOutbox::flush() {
  for (const Json& entry : state_.getCloudOutbox()) {
    if (!inFlight_.contains(idOf(entry))) attempt(entry, {});
  }
}

std::size_t CloudOutbox::waiting() { return state_.getCloudOutbox().size(); }

void CloudOutbox::attempt(const Json& entry, CloudDone done) {
  const std::int64_t id = idOf(entry);
  inFlight_.insert(id);
  const CloudCall call = callOf(entry);
  client_.request(call, scope_.guard([this, id, url = call.url, done = std::move(done)](const CloudResult& result) {
    inFlight_.erase(id);
    if (answered(result)) {
      forget(id);
    } else {
      log::info("cloud outbox: " + url + " kept for a later try (" + result.failure + ")");
    }
    if (done) done(result);
  }));
}

void CloudOutbox::forget(std::int64_t id) {
  // Read afresh, because send() may have stored further calls while this one was on its way.
  Json list = state_.getCloudOutbox();
  Json kept = Json::array();
  for (Json& entry : list) {
    if (idOf(entry) != id) kept.push_back(std::move(entry));
  }
  state_.setCloudOutbox(kept);
}

}  // namespace velmork
