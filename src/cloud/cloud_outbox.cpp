#include "cloud/cloud_outbox.hpp"

#include <algorithm>
#include <vector>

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

std::int64_t wholeNumber(const Json& value) {
  const auto number = readNumber(value);
  if (!number || !(*number > -9e15 && *number < 9e15)) return 0;
  return static_cast<std::int64_t>(*number);
}

std::int64_t idOf(const Json& entry) { return wholeNumber(field(entry, "id")); }
std::int64_t memberOf(const Json& entry) { return wholeNumber(field(entry, "userId")); }
std::string urlOf(const Json& entry) { return field(entry, "url").is_string() ? field(entry, "url").get<std::string>() : ""; }

std::string tokenOf(const Json& entry) {
  const Json& token = field(entry, "token");
  return token.is_string() ? token.get<std::string>() : "";
}

bool waitsForSignIn(const Json& entry) { return field(entry, "waitsForSignIn") == true; }

// For log lines: what the service said, never the call (its record holds the session token).
std::string replyText(const CloudResult& result) {
  if (!result.completed) return result.failure;
  std::string text = toText(result.body);
  if (text.size() > 600) text = text.substr(0, 600) + "...";
  return text;
}

}  // namespace

CloudOutbox::CloudOutbox(Loop& loop, CloudClient& client, LocalState& state)
    : loop_(loop), client_(client), state_(state), scope_(loop) {
  Json list = state_.getCloudOutbox();
  bool migrated = false;
  for (Json& entry : list) {
    nextId_ = std::max(nextId_, idOf(entry) + 1);
    // A call kept by an earlier version names its member only in its body and has no session
    // of its own: it waits for that member.
    if (entry.is_object() && !entry.contains("userId")) {
      entry["userId"] = memberOf(field(entry, "data"));
      entry["token"] = "";
      entry["waitsForSignIn"] = true;
      migrated = true;
    }
  }
  if (migrated) state_.setCloudOutbox(list);
  sessionListener_ = state_.onSessionChange([this] { scope_.post([this] { flush(true); }); });
  scope_.onEnd([this] { state_.removeSessionListener(sessionListener_); });
}

CloudOutbox::~CloudOutbox() = default;

bool CloudOutbox::answered(const CloudResult& result) {
  if (result.completed) return true;
  return result.status > 0 && result.status < 500;
}

Json CloudOutbox::keep(std::int64_t userId, const CloudCall& call) {
  Json list = state_.getCloudOutbox();
  while (list.size() >= capacity) {
    log::warn("cloud outbox: full; the oldest waiting call " + urlOf(list[0]) + " is dropped");
    list.erase(list.begin());
  }
  const bool signedIn = userId == state_.getUserId();
  const std::string token = signedIn ? state_.getToken() : std::string();
  Json entry{{"id", nextId_++}, {"method", call.method}, {"url", call.url}};
  if (call.data) entry["data"] = *call.data;
  entry["userId"] = userId;
  entry["token"] = token;
  if (token.empty()) entry["waitsForSignIn"] = true;
  list.push_back(entry);
  state_.setCloudOutbox(list);
  return entry;
}

void CloudOutbox::send(const CloudCall& call, CloudDone done) {
  const std::int64_t userId = state_.getUserId();
  if (userId == 0) {
    log::warn("cloud outbox: " + call.url + " has no member signed in to go for; not sent");
    if (done) {
      scope_.post([done = std::move(done)] {
        CloudResult result;
        result.failure = "no member is signed in";
        done(result);
      });
    }
    return;
  }
  const Json entry = keep(userId, call);
  if (waitsForSignIn(entry)) return;
  // The first attempt goes while its member is at the console, so a refusal may be shown.
  attempt(entry, CloudCallOptions{tokenOf(entry), false}, std::move(done));
}

void CloudOutbox::sendFor(std::int64_t userId, const CloudCall& call) {
  if (userId <= 0) {
    log::warn("cloud outbox: " + call.url + " names no member; not sent");
    return;
  }
  const Json entry = keep(userId, call);
  if (waitsForSignIn(entry)) {
    log::info("cloud outbox: " + call.url + " waits for member " + std::to_string(userId) + " to sign in");
    return;
  }
  attempt(entry, CloudCallOptions{tokenOf(entry), false}, {});
}

void CloudOutbox::start() {
  flush();
  scope_.interval(retryPeriodMs, [this] { flush(); });
}

void CloudOutbox::flush(bool againIfOnItsWay) {
  adoptSession();
  for (const Json& entry : state_.getCloudOutbox()) {
    if (waitsForSignIn(entry)) continue;
    if (inFlight_.contains(idOf(entry))) {
      if (againIfOnItsWay) againAfter_.insert(idOf(entry));
      continue;
    }
    if (tokenOf(entry).empty()) {
      // Never sent without a session: it would go out as a visitor's.
      waitForSignIn(idOf(entry));
      continue;
    }
    attempt(entry, CloudCallOptions{tokenOf(entry), true}, {});
  }
}

std::size_t CloudOutbox::waiting() { return state_.getCloudOutbox().size(); }

void CloudOutbox::attempt(const Json& entry, CloudCallOptions options, CloudDone done) {
  const std::int64_t id = idOf(entry);
  inFlight_.insert(id);
  client_.request(callOf(entry), scope_.guard([this, id, done = std::move(done)](const CloudResult& result) {
    inFlight_.erase(id);
    settle(id, result);
    if (done) done(result);
  }), std::move(options));
}

void CloudOutbox::settle(std::int64_t id, const CloudResult& result) {
  const bool again = againAfter_.erase(id) > 0;
  if (result.success()) {
    forget(id);
  } else if (result.authRefused()) {
    waitForSignIn(id);
    // The member may be signed in again already, in a newer session.
    adoptSession();
  } else if (answered(result)) {
    moveToUndeliverable(id, result);
  } else {
    for (const Json& entry : state_.getCloudOutbox()) {
      if (idOf(entry) != id) continue;
      log::info("cloud outbox: " + urlOf(entry) + " kept for a later try (" + result.failure + ")");
      if (again && !waitsForSignIn(entry) && !tokenOf(entry).empty()) {
        attempt(entry, CloudCallOptions{tokenOf(entry), true}, {});
      }
    }
  }
}

void CloudOutbox::waitForSignIn(std::int64_t id) {
  Json list = state_.getCloudOutbox();
  for (Json& entry : list) {
    if (idOf(entry) != id) continue;
    entry["waitsForSignIn"] = true;
    log::info("cloud outbox: " + urlOf(entry) + " was refused for its session; it waits for member " +
              std::to_string(memberOf(entry)) + " to sign in again");
  }
  state_.setCloudOutbox(list);
}

void CloudOutbox::moveToUndeliverable(std::int64_t id, const CloudResult& result) {
  Json list = state_.getCloudOutbox();
  Json kept = Json::array();
  Json moved;
  for (Json& entry : list) {
    if (idOf(entry) == id) moved = std::move(entry);
    else kept.push_back(std::move(entry));
  }
  if (!moved.is_object()) return;
  log::warn("cloud outbox: " + urlOf(moved) + " for member " + std::to_string(memberOf(moved)) +
            " was refused and is kept as undeliverable; the reply: " + replyText(result));
  // The session is of no further use to it and is not kept beside it.
  moved.erase("token");
  moved.erase("waitsForSignIn");
  moved["refusedAt"] = loop_.wallNow();
  moved["reply"] = result.completed ? result.body : Json{{"status", result.status}};
  Json undelivered = state_.getCloudUndelivered();
  while (undelivered.size() >= undeliverableCapacity) {
    log::warn("cloud outbox: undeliverable calls full; the oldest, " + urlOf(undelivered[0]) + ", is dropped");
    undelivered.erase(undelivered.begin());
  }
  undelivered.push_back(std::move(moved));
  state_.setCloudUndelivered(undelivered);
  state_.setCloudOutbox(kept);
}

void CloudOutbox::adoptSession() {
  const std::int64_t userId = state_.getUserId();
  const std::string token = state_.getToken();
  if (userId == 0 || token.empty()) return;
  Json list = state_.getCloudOutbox();
  std::vector<Json> adopted;
  for (Json& entry : list) {
    // A session the service refused is not tried again: only a newer one of the same member.
    if (!waitsForSignIn(entry) || memberOf(entry) != userId || tokenOf(entry) == token) continue;
    if (inFlight_.contains(idOf(entry))) continue;
    entry["token"] = token;
    entry.erase("waitsForSignIn");
    adopted.push_back(entry);
  }
  if (adopted.empty()) return;
  state_.setCloudOutbox(list);
  for (const Json& entry : adopted) {
    log::info("cloud outbox: " + urlOf(entry) + " goes in member " + std::to_string(userId) + "'s new session");
    attempt(entry, CloudCallOptions{tokenOf(entry), true}, {});
  }
}

void CloudOutbox::forget(std::int64_t id) {
  Json list = state_.getCloudOutbox();
  Json kept = Json::array();
  for (Json& entry : list) {
    if (idOf(entry) != id) kept.push_back(std::move(entry));
  }
  state_.setCloudOutbox(kept);
}

}  // namespace velmork
