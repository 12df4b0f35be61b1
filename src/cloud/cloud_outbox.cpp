#include "cloud/cloud_outbox.hpp"

#include <algorithm>
#include <vector>

#include "core/log.hpp"
#include "core/retry_backoff.hpp"

namespace velmork {
namespace {

CloudCall callOf(const Json& entry) {
  CloudCall call;
  call.method = textOr(field(entry, "method"), "post");
  call.url = textOr(field(entry, "url"));
  if (entry.is_object() && entry.contains("data")) call.data = entry["data"];
  return call;
}

// An entry the store wrote: ids and members as whole numbers, 0 when unreadable.
std::int64_t wholeNumber(const Json& value) { return integerOr(value, 0, Rounding::towardZero); }

std::int64_t idOf(const Json& entry) { return wholeNumber(field(entry, "id")); }
std::int64_t memberOf(const Json& entry) { return wholeNumber(field(entry, "userId")); }
std::string urlOf(const Json& entry) { return textOr(field(entry, "url")); }

std::string tokenOf(const Json& entry) { return textOr(field(entry, "token")); }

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
  // What the disk holds is read as it stands: an entry that is no call is dropped here, and a
  // call without an id of its own gets one, so that settling one call never touches another.
  Json stored = state_.getCloudOutbox();
  Json list = Json::array();
  bool migrated = false;
  std::set<std::int64_t> ids;
  for (Json& entry : stored) {
    if (!entry.is_object() || !field(entry, "url").is_string()) {
      log::warn("cloud outbox: a stored entry is no call (" + std::string(entry.type_name()) + "); it is dropped");
      migrated = true;
      continue;
    }
    const std::int64_t id = idOf(entry);
    if (id > 0 && ids.insert(id).second) nextId_ = std::max(nextId_, id + 1);
    list.push_back(std::move(entry));
  }
  for (Json& entry : list) {
    const std::int64_t id = idOf(entry);
    if (id <= 0 || !field(entry, "id").is_number_integer() || !ids.erase(id)) {
      entry["id"] = nextId_++;
      migrated = true;
    }
    // A call kept by an earlier version names its member only in its body and has no session
    // of its own: it waits for that member.
    if (!entry.contains("userId")) {
      entry["userId"] = memberOf(field(entry, "data"));
      entry["token"] = "";
      entry["waitsForSignIn"] = true;
      migrated = true;
    }
  }
  if (migrated) store(list);
  sessionListener_ = state_.onSessionChange([this] { scope_.post([this] { flush(true); }); });
  scope_.onEnd([this] { state_.removeSessionListener(sessionListener_); });
}

CloudOutbox::~CloudOutbox() = default;

CloudOutbox::Verdict CloudOutbox::verdict(const CloudResult& result) {
  if (result.success()) return Verdict::taken;
  if (result.authRefused()) return Verdict::waitForSignIn;
  // An explicit refusal: the service read the call and said no.
  if (result.completed && result.body.is_object() && field(result.body, "success") == false)
    return Verdict::undeliverable;
  // A client error other than these says the call itself is wrong; trying again mends nothing.
  const int status = result.status;
  if (status >= 400 && status < 500 && status != 408 && status != 425 && status != 429) return Verdict::undeliverable;
  // No reply, a time-out, a 5xx, 429, and any reply that does not say `success`: a 200 whose body
  // is not JSON (a portal, a proxy's page), a 204, a redirect.
  return Verdict::retry;
}

std::int64_t CloudOutbox::retryDelayMs(int failures) {
  return doublingDelayMs(firstRetryMs, maxRetryMs, failures);
}

std::optional<std::int64_t> CloudOutbox::retryAfterMs(std::string_view value, std::int64_t wallNowMs) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (digits(value)) {
    if (value.size() > 9) return maxRetryAfterMs;
    return std::min<std::int64_t>(std::stoll(std::string(value)) * 1000, maxRetryAfterMs);
  }
  // The HTTP date form, "Sun, 06 Nov 1994 08:49:37 GMT"; the obsolete forms are not read.
  if (value.size() != 29 || value[3] != ',' || value.substr(25) != " GMT") return std::nullopt;
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string_view day = value.substr(5, 2), month = value.substr(8, 3), year = value.substr(12, 4),
                         hour = value.substr(17, 2), minute = value.substr(20, 2), second = value.substr(23, 2);
  if (!digits(day) || !digits(year) || !digits(hour) || !digits(minute) || !digits(second) || value[19] != ':' ||
      value[22] != ':')
    return std::nullopt;
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i)
    if (months[i] == month) monthIndex = i;
  if (monthIndex < 0) return std::nullopt;
  // Days from the civil date (proleptic Gregorian), so no locale or time zone is involved.
  std::int64_t y = std::stoi(std::string(year));
  const std::int64_t m = monthIndex + 1, d = std::stoi(std::string(day));
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  const std::int64_t at = ((days * 24 + std::stoi(std::string(hour))) * 60 + std::stoi(std::string(minute))) * 60 +
                          std::stoi(std::string(second));
  const std::int64_t wait = at * 1000 - wallNowMs;
  return std::clamp<std::int64_t>(wait, 0, maxRetryAfterMs);
}

Json CloudOutbox::keep(std::int64_t userId, const CloudCall& call, Ends ends) {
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
  if (ends == Ends::activePlan) stored_ = state_.setCloudOutboxEndingPlan(list);
  else store(list);
  if (!stored_) {
    log::error("cloud outbox: " + call.url + " could not be stored; it is sent, and kept only while the console runs");
  }
  return entry;
}

void CloudOutbox::send(const CloudCall& call, CloudDone done, Ends ends) {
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
  const Json entry = keep(userId, call, ends);
  if (waitsForSignIn(entry)) return;
  // The first attempt goes while its member is at the console, so a refusal may be shown.
  attempt(entry, CloudCallOptions{tokenOf(entry), false}, std::move(done));
}

void CloudOutbox::sendFor(std::int64_t userId, const CloudCall& call, Ends ends) {
  if (userId <= 0) {
    log::warn("cloud outbox: " + call.url + " names no member; not sent");
    return;
  }
  const Json entry = keep(userId, call, ends);
  if (waitsForSignIn(entry)) {
    log::info("cloud outbox: " + call.url + " waits for member " + std::to_string(userId) + " to sign in");
    return;
  }
  attempt(entry, CloudCallOptions{tokenOf(entry), false}, {});
}

void CloudOutbox::start() { flush(); }

void CloudOutbox::flush(bool againIfOnItsWay) {
  adoptSession();
  for (const Json& entry : state_.getCloudOutbox()) {
    if (waitsForSignIn(entry)) continue;
    if (inFlight_.contains(idOf(entry))) {
      if (againIfOnItsWay) againAfter_.insert(idOf(entry));
      continue;
    }
    // The service said when to come back; a change of person does not make it sooner.
    if (auto retry = retries_.find(idOf(entry)); retry != retries_.end() && retry->second.heldUntil > loop_.now())
      continue;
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
  if (auto retry = retries_.find(id); retry != retries_.end()) {
    scope_.cancel(retry->second.timer);
    retry->second.timer = 0;
    retry->second.heldUntil = 0;
  }
  client_.request(callOf(entry), scope_.guard([this, id, done = std::move(done)](const CloudResult& result) {
    inFlight_.erase(id);
    settle(id, result);
    if (done) done(result);
  }), std::move(options));
}

void CloudOutbox::settle(std::int64_t id, const CloudResult& result) {
  const bool again = againAfter_.erase(id) > 0;
  switch (verdict(result)) {
    case Verdict::taken:
      dropRetry(id);
      forget(id);
      break;
    case Verdict::waitForSignIn:
      dropRetry(id);
      waitForSignIn(id);
      // The member may be signed in again already, in a newer session.
      adoptSession();
      break;
    case Verdict::undeliverable:
      dropRetry(id);
      moveToUndeliverable(id, result);
      break;
    case Verdict::retry:
      scheduleRetry(id, result, again);
      break;
  }
}

void CloudOutbox::scheduleRetry(std::int64_t id, const CloudResult& result, bool againNow) {
  const Json list = state_.getCloudOutbox();
  const auto entry = std::find_if(list.begin(), list.end(), [id](const Json& e) { return idOf(e) == id; });
  if (entry == list.end()) {
    dropRetry(id);
    return;
  }
  Retry& retry = retries_[id];
  ++retry.failures;
  std::int64_t delay = retryDelayMs(retry.failures);
  const auto asked = result.retryAfter.empty() ? std::nullopt : retryAfterMs(result.retryAfter, loop_.wallNow());
  if (asked) {
    delay = *asked;
    retry.heldUntil = loop_.now() + delay;
  }
  const std::string why = result.failure.empty() ? "status " + std::to_string(result.status) : result.failure;
  // Said as it is: a list the store could not keep lasts only as long as this run.
  log::info("cloud outbox: " + urlOf(*entry) + (stored_ ? " kept" : " held in memory only (not stored)") +
            " for a later try in " + std::to_string(delay / 1000) + " s (" + why + ")");
  scope_.cancel(retry.timer);
  retry.timer = 0;
  if (againNow && !asked && !waitsForSignIn(*entry) && !tokenOf(*entry).empty()) {
    attempt(*entry, CloudCallOptions{tokenOf(*entry), true}, {});
    return;
  }
  retry.timer = scope_.timeout(delay, [this, id] {
    if (auto found = retries_.find(id); found != retries_.end()) {
      found->second.timer = 0;
      found->second.heldUntil = 0;
    }
    retryNow(id);
  });
}

void CloudOutbox::retryNow(std::int64_t id) {
  if (inFlight_.contains(id)) return;
  for (const Json& entry : state_.getCloudOutbox()) {
    if (idOf(entry) != id || waitsForSignIn(entry)) continue;
    if (tokenOf(entry).empty()) {
      waitForSignIn(id);
      return;
    }
    attempt(entry, CloudCallOptions{tokenOf(entry), true}, {});
    return;
  }
  dropRetry(id);
}

void CloudOutbox::dropRetry(std::int64_t id) {
  auto found = retries_.find(id);
  if (found == retries_.end()) return;
  scope_.cancel(found->second.timer);
  retries_.erase(found);
}

void CloudOutbox::waitForSignIn(std::int64_t id) {
  Json list = state_.getCloudOutbox();
  for (Json& entry : list) {
    if (idOf(entry) != id) continue;
    entry["waitsForSignIn"] = true;
    log::info("cloud outbox: " + urlOf(entry) + " was refused for its session; it waits for member " +
              std::to_string(memberOf(entry)) + " to sign in again");
  }
  store(list);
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
  // One write: after a restart the call is in exactly one of the two lists, never sent again.
  stored_ = state_.setCloudLists(kept, undelivered);
  if (!stored_)
    log::error("cloud outbox: the undeliverable call could not be stored; it is kept only while the console runs");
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
  store(list);
  for (const Json& entry : adopted) {
    log::info("cloud outbox: " + urlOf(entry) + " goes in member " + std::to_string(userId) + "'s new session");
    attempt(entry, CloudCallOptions{tokenOf(entry), true}, {});
  }
}

bool CloudOutbox::store(const Json& list) {
  stored_ = state_.setCloudOutbox(list);
  return stored_;
}

void CloudOutbox::forget(std::int64_t id) {
  Json list = state_.getCloudOutbox();
  Json kept = Json::array();
  for (Json& entry : list) {
    if (idOf(entry) != id) kept.push_back(std::move(entry));
  }
  store(kept);
}

}  // namespace velmork
