/*
 * Turns stored JSON text into typed answers about the session, settings, plan, training history
 * and queued cloud calls. Reads go through `readValue`, which fills `parsed_` from the store on
 * first use; after that, memory answers. Changes go to the store first and then into `parsed_`
 * whatever the store said, and the store's result is what the caller gets back. Changes to the
 * token or the member also run the session listeners, last of all, so that these see the new
 * values. Getters check the shape of what they read and fall back to an empty value.
 */
#include "core/local_state.hpp"

#include <cmath>
#include <vector>

#include "core/log.hpp"

namespace velmork {
namespace {

// The keys a sign-in writes together and a sign-out removes together. Plan, language, histories
// and cloud lists are not among them, so they outlive the session.
const std::vector<std::string> sessionKeys = {"token", "tokenExpiresTime", "userId", "userInfo", "settingInfo"};

// Page errors, exception texts and peers' answers may quote the token; the log cuts out whatever
// token is current, so it follows every sign-in, restart and sign-out.
constexpr std::string_view tokenSecret = "session token";

// A token that is not a string registers empty text, so the token before it does not stay
// registered.
void rememberToken(const Json& value) {
  log::setSecret(tokenSecret, value.is_string() ? value.get_ref<const std::string&>() : std::string());
}

}  // namespace

bool LocalState::sendableToken(std::string_view token) {
  // The explicit length 3 keeps the NUL in the searched set; without it the view would end before
  // the NUL. Empty text passes, so an absent token does not count as unsendable. A token of 4096
  // bytes passes, one of 4097 does not.
  return token.size() <= maxTokenBytes && token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

LocalState::LocalState(KeyValueStore& store, std::optional<std::int64_t> debugUserId)
    : store_(store), debugUserId_(debugUserId) {
  const Json& token = readValue("token");
  rememberToken(token);
  if (token.is_string() && !sendableToken(token.get_ref<const std::string&>())) {
    // Every call in it would fail until someone chose to be a visitor.
    log::warn("local state: the stored session token cannot be sent (too long, or CR, LF or NUL in it); "
              "the session is forgotten");
    // No listener can be registered yet, so this only clears the store, the parsed values and the
    // registered secret.
    removeSession();
  }
}

// The reference points into `parsed_`: adding other keys leaves it valid, but a later write of the
// same key changes what it shows. Callers that edit a value therefore copy it first.
const Json& LocalState::readValue(std::string_view key) {
  const std::string name(key);
  if (auto known = parsed_.find(name); known != parsed_.end()) return known->second;
  // Empty text, not null, marks an absent key. Getters test for it to tell "never stored" from
  // "stored with the wrong shape", and only the second is logged.
  Json value("");
  if (const auto text = store_.read(key)) {
    if (auto parsedValue = parseJson(*text)) {
      value = std::move(*parsedValue);
    } else {
      // The value itself is never logged: it may be the session token.
      log::warn("local state: stored value of \"" + name + "\" is not JSON; reading it as empty");
    }
  }
  // Absent and unreadable keys are remembered too, so the store is asked, and the warning logged,
  // once per key.
  return parsed_.insert_or_assign(name, std::move(value)).first->second;
}

bool LocalState::writeValue(std::string_view key, const Json& value) {
  const std::string name(key);
  const bool kept = store_.write(key, toText(value));
  if (!kept) log::error("local state: \"" + name + "\" could not be stored; it holds until the console stops");
  // Done even when the store refused, because `readValue` looks here first and would otherwise go
  // on giving the old value.
  parsed_.insert_or_assign(name, value);
  return kept;
}

bool LocalState::setLoginSession(std::string_view token, const Json& expiresTime, const Json& userInfo,
                                 const Json& settingInfo) {
  // Checked before anything is written. A refused sign-in also ends the session that was there, so
  // the console is left with a visitor rather than the previous member.
  if (!sendableToken(token)) {
    log::warn("local state: a sign-in's session token cannot be sent (too long, or CR, LF or NUL in it); "
              "it is not kept");
    removeSession();
    return false;
  }
  // The token must stay first: `values[0]` is registered as the log's secret below. The keys must
  // match `sessionKeys`, or a sign-out would leave some of them behind.
  const std::pair<const char*, Json> values[] = {{"token", Json(std::string(token))},
                                                 {"tokenExpiresTime", expiresTime},
                                                 {"userId", field(userInfo, "userId")},
                                                 {"userInfo", userInfo},
                                                 {"settingInfo", settingInfo}};
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& [key, value] : values) texts.emplace_back(key, toText(value));
  const bool kept = store_.writeAll(texts);
  rememberToken(values[0].second);
  // Never the member before: a sign-in the store refused is held in memory for the run.
  if (!kept) {
    log::error("local state: the sign-in could not be stored; it holds until the console stops");
    // Nor may the next start bring the member before back: their session goes if it can.
    if (!store_.remove(sessionKeys)) log::error("local state: the session before could not be removed either");
  }
  // Memory is filled after the attempted removal, and directly rather than through
  // `removeSession`, which would blank these entries and run the listeners for a sign-out that did
  // not happen.
  for (const auto& [key, value] : values) parsed_.insert_or_assign(key, value);
  // Runs once, after all the keys are in place, so a listener never sees the new token beside the
  // old member.
  sessionChanged();
  return kept;
}

// Replaces the token alone; the stored member and settings stay. A token that cannot be sent
// removes the whole session instead.
bool LocalState::setToken(std::string_view token) {
  if (!sendableToken(token)) {
    log::warn("local state: a session token that cannot be sent (too long, or CR, LF or NUL in it) is not kept");
    removeSession();
    return false;
  }
  const bool kept = writeValue("token", Json(std::string(token)));
  rememberToken(Json(std::string(token)));
  sessionChanged();
  return kept;
}
bool LocalState::setTokenExpiresTime(const Json& expiresTime) { return writeValue("tokenExpiresTime", expiresTime); }

bool LocalState::setUserInfo(const Json& userInfo) {
  bool kept = writeValue("userId", field(userInfo, "userId"));
  // The write stands left of `&&` so that it runs even if `userId` could not be stored. The result
  // is true only when both were kept.
  kept = writeValue("userInfo", userInfo) && kept;
  sessionChanged();
  return kept;
}

bool LocalState::setSettingInfo(const Json& settingInfo) { return writeValue("settingInfo", settingInfo); }
bool LocalState::setFitnessModeList(const Json& modeList) { return writeValue("fitnessModeList", modeList); }
bool LocalState::setPlanInfo(const Json& planInfo) { return writeValue("planInfo", planInfo); }
bool LocalState::setLanguage(std::string_view language) { return writeValue("language", Json(std::string(language))); }
bool LocalState::setTouristSettingInfo(const Json& settingInfo) {
  return writeValue("touristSettingInfo", settingInfo);
}

bool LocalState::addTrainHistory(const Json& entry) {
  Json list = getTrainHistoryList();
  while (list.size() >= maxTrainHistory) list.erase(list.begin());
  // Room is made before the append: a full list of 5 drops its oldest to 4 and ends at 5 again. A
  // stored list of 7 loses three first and also ends at 5.
  list.push_back(entry);
  return writeValue("trainHistoryList", list);
}

namespace {
// One key per member, so a member's list is read and written whole without the others'.
std::string memberHistoryKey(std::int64_t userId) { return "memberTrainHistoryList." + std::to_string(userId); }
std::string preferencesKey(std::int64_t userId) { return "consolePreferences." + std::to_string(userId); }
}  // namespace

bool LocalState::setConsolePreferences(std::int64_t userId, const Json& preferences) {
  return writeValue(preferencesKey(userId), preferences);
}

// An absent record gives an empty one silently; a value of another type gives the same with a
// warning.
Json LocalState::getConsolePreferences(std::int64_t userId) {
  const std::string key = preferencesKey(userId);
  const Json& value = readValue(key);
  if (value.is_object()) return value;
  if (!(value.is_string() && value.get_ref<const std::string&>().empty())) {
    log::warn("local state: stored " + key + " is not a record; reading it as empty");
  }
  return Json::object();
}

bool LocalState::addMemberTrainHistory(std::int64_t userId, const Json& entry) {
  Json list = getMemberTrainHistoryList(userId);
  while (list.size() >= maxMemberTrainHistory) list.erase(list.begin());
  // Same order as for visitors, with the limit of 20: a full list shrinks to 19, then grows back
  // to 20.
  list.push_back(entry);
  return writeValue(memberHistoryKey(userId), list);
}

Json LocalState::getMemberTrainHistoryList(std::int64_t userId) {
  const std::string key = memberHistoryKey(userId);
  const Json& value = readValue(key);
  if (value.is_array()) return value;
  if (!(value.is_string() && value.get_ref<const std::string&>().empty())) {
    log::warn("local state: stored " + key + " is not a list; reading it as empty");
  }
  return Json::array();
}

bool LocalState::removeSession() {
  const bool removed = store_.remove(sessionKeys);
  // Signed out for this run whatever the store says; the next start may find the old session.
  if (!removed) log::error("local state: the sign-out could not be stored; it holds until the console stops");
  // The entries are set to empty text, not erased. An erased one would send `readValue` back to
  // the store, which still holds the old session if the removal failed.
  for (const auto& key : sessionKeys) parsed_.insert_or_assign(key, Json(""));
  log::setSecret(tokenSecret, "");
  sessionChanged();
  return removed;
}

std::size_t LocalState::onSessionChange(std::function<void()> listener) {
  // Ids count up from 1 and are not reused, so an old id cannot remove a later listener. The map
  // is ordered by id, so listeners run in the order they were registered.
  const std::size_t id = nextListener_++;
  sessionListeners_.emplace(id, std::move(listener));
  return id;
}

void LocalState::removeSessionListener(std::size_t id) { sessionListeners_.erase(id); }

void LocalState::sessionChanged() {
  // A listener may remove itself (or another) while it runs.
  std::vector<std::size_t> ids;
  // The ids are copied first because a listener may change the map during the loop. One added
  // meanwhile waits for the next change.
  for (const auto& [id, listener] : sessionListeners_) ids.push_back(id);
  for (std::size_t id : ids) {
    // Looked up again for each id: a listener removed by an earlier one is skipped, and so is an
    // empty function, which would throw if called.
    if (auto found = sessionListeners_.find(id); found != sessionListeners_.end() && found->second) found->second();
  }
}
// No flag is stored for a visitor; `getTouristLoginFlag` derives it from the user id being 0,
// which holds once the session keys are gone.
bool LocalState::setTouristLoginFlag() { return removeSession(); }
bool LocalState::exitLogin() { return removeSession(); }

std::string LocalState::getToken() {
  const Json& value = readValue("token");
  // One the store could not forget is still none.
  if (value.is_string()) return sendableToken(value.get_ref<const std::string&>()) ? value.get<std::string>() : "";
  // A token stored as a JSON number is given as its text, so 12345 becomes "12345".
  if (value.is_number()) return toText(value);
  return "";
}

Json LocalState::getTokenExpiresTime() { return readValue("tokenExpiresTime"); }
Json LocalState::getUserInfo() { return readValue("userInfo"); }
Json LocalState::getSettingInfo() { return readValue("settingInfo"); }
Json LocalState::getFitnessModeList() { return readValue("fitnessModeList"); }
Json LocalState::getTouristSettingInfo() { return readValue("touristSettingInfo"); }

std::int64_t LocalState::getUserId() {
  const Json& value = readValue("userId");
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<std::int64_t>();
  // The cloud may hand the id over as numeric text; anything else is no member.
  if (const auto id = readInteger(value)) return *id;
  // Absent and null ids mean a visitor without a warning; only some other unusable value is
  // logged.
  if (!(value.is_string() && value.get_ref<const std::string&>().empty()) && !value.is_null()) {
    log::warn("local state: stored userId is not a number; running as a visitor");
  }
  return 0;
}

bool LocalState::getTouristLoginFlag() { return getUserId() == 0; }

Json LocalState::getPlanInfo() {
  const Json& value = readValue("planInfo");
  if (value.is_object()) return value;
  // Null is the normal state after a plan was cleared, and empty text means none was ever stored,
  // so neither is logged.
  if (!value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty())) {
    log::warn("local state: stored planInfo is not a record; no plan is active");
  }
  return nullptr;
}

std::optional<Json> LocalState::getPlanId() {
  // Every machine message asks for this: read it without copying the whole plan record.
  const Json& plan = readValue("planInfo");
  const Json& id = field(plan, "planId");
  if (id.is_null()) return std::nullopt;
  return id;
}

Json LocalState::getTrainHistoryList() {
  const Json& value = readValue("trainHistoryList");
  if (value.is_array()) return value;
  if (!(value.is_string() && value.get_ref<const std::string&>().empty())) {
    log::warn("local state: stored trainHistoryList is not a list; reading it as empty");
  }
  return Json::array();
}

std::string LocalState::getLanguage() {
  const Json& value = readValue("language");
  // Whatever else is stored, "fr" for example, reads as "zh"; `setLanguage` does not check its
  // input.
  if (value == "en") return "en";
  return "zh";
}

// Worked out anew at each call, so it follows sign-ins and sign-outs. With no debug member
// configured the id is not even read.
bool LocalState::getDebugUserFlag() { return debugUserId_ && getUserId() == *debugUserId_; }

Json LocalState::getCloudOutbox() {
  Json value = readValue("cloudOutbox");
  if (value.is_array()) return value;
  if (!(value.is_string() && value.get_ref<const std::string&>().empty())) {
    log::warn("local state: stored cloudOutbox is not a list; nothing waits for the cloud");
  }
  return Json::array();
}

bool LocalState::setCloudOutbox(const Json& calls) { return writeValue("cloudOutbox", calls); }

Json LocalState::getCloudUndelivered() {
  Json value = readValue("cloudUndelivered");
  if (value.is_array()) return value;
  if (!(value.is_string() && value.get_ref<const std::string&>().empty())) {
    log::warn("local state: stored cloudUndelivered is not a list; reading it as empty");
  }
  return Json::array();
}

bool LocalState::setCloudUndelivered(const Json& calls) { return writeValue("cloudUndelivered", calls); }

bool LocalState::setCloudOutboxEndingPlan(const Json& calls) {
  // The plan is overwritten with null rather than removed, so it can share one `writeAll` with the
  // outbox. Two separate writes could stop in between and leave the plan active with its close
  // already queued, or the reverse.
  const bool kept = store_.writeAll({{"cloudOutbox", toText(calls)}, {"planInfo", toText(Json(nullptr))}});
  if (!kept) log::error("local state: the plan's close could not be stored; it holds until the console stops");
  parsed_.insert_or_assign("cloudOutbox", calls);
  // Set even when the store refused, so `getPlanInfo` and `getPlanId` report no plan from here on
  // in this run.
  parsed_.insert_or_assign("planInfo", Json(nullptr));
  return kept;
}

bool LocalState::setCloudLists(const Json& outbox, const Json& undelivered) {
  const bool kept = store_.writeAll({{"cloudOutbox", toText(outbox)}, {"cloudUndelivered", toText(undelivered)}});
  if (!kept) log::error("local state: the cloud lists could not be stored; they hold until the console stops");
  // Both lists change in memory together as well, even after a refused write, so a moved call does
  // not show up in both.
  parsed_.insert_or_assign("cloudOutbox", outbox);
  parsed_.insert_or_assign("cloudUndelivered", undelivered);
  return kept;
}

}  // namespace velmork
