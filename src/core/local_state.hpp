#pragma once
// The console's named values kept across restarts, one accessor per use. Every value is a copy:
// changing what an accessor returned changes nothing until it is written back. Each stored
// value is parsed once and kept parsed, so the store behind must be written only through here.
// A write the store could not keep (full disk, a lock held elsewhere, a read-only folder) still
// holds for the rest of the run, so the console never falls back to the value before it (the
// previous member, no plan); each setter says whether the value will survive a restart, and the
// caller tells the member where they would otherwise believe it was saved.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"
#include "core/key_value_store.hpp"

namespace velmork {

class LocalState {
 public:
  // `debugUserId`: the member who sees the link diagnostics; nothing means nobody.
  LocalState(KeyValueStore& store, std::optional<std::int64_t> debugUserId);

  bool setToken(std::string_view token);
  bool setTokenExpiresTime(const Json& expiresTime);
  bool setUserInfo(const Json& userInfo);  // writes `userId`, then `userInfo`
  // A sign-in: `token`, `tokenExpiresTime`, `userId` with `userInfo`, and `settingInfo` in one
  // transaction, so a power cut never leaves half a session behind.
  bool setLoginSession(std::string_view token, const Json& expiresTime, const Json& userInfo,
                       const Json& settingInfo);
  bool setSettingInfo(const Json& settingInfo);
  bool setFitnessModeList(const Json& modeList);
  bool setPlanInfo(const Json& planInfo);  // null clears the active plan
  bool setLanguage(std::string_view language);
  bool setTouristSettingInfo(const Json& settingInfo);
  bool addTrainHistory(const Json& entry);  // keeps the newest five
  // A member's saved sets outside a plan (the service has no place for them): one list per
  // member, oldest first, the newest twenty, entries shaped as the visitor's.
  bool addMemberTrainHistory(std::int64_t userId, const Json& entry);
  // What this console keeps for a member beside the machine's settings (the rest between sets,
  // spoken cues): one record per member, 0 for visitors. Never sent to any peer.
  bool setConsolePreferences(std::int64_t userId, const Json& preferences);
  bool setTouristLoginFlag();               // visitor entry: removes the session keys
  bool exitLogin();                         // the same removals

  // Empty text when absent.
  std::string getToken();
  Json getTokenExpiresTime();
  Json getUserInfo();
  Json getSettingInfo();
  Json getFitnessModeList();
  Json getTouristSettingInfo();

  std::int64_t getUserId();  // 0 when absent
  bool getTouristLoginFlag();
  Json getPlanInfo();  // null when absent or cleared
  std::optional<Json> getPlanId();
  Json getTrainHistoryList();  // empty list when absent
  Json getMemberTrainHistoryList(std::int64_t userId);  // empty list when absent
  Json getConsolePreferences(std::int64_t userId);      // empty record when absent
  std::string getLanguage();   // "zh" unless "zh" or "en" is stored
  bool getDebugUserFlag();

  // Cloud calls kept until the service has answered them (a list of call records).
  Json getCloudOutbox();
  bool setCloudOutbox(const Json& calls);
  // Calls the service refused for a reason a new try cannot mend, kept with its reply.
  Json getCloudUndelivered();
  bool setCloudUndelivered(const Json& calls);
  // Both lists in one transaction: a call moved from one to the other is never in both, nor in
  // neither, whenever the console stops.
  bool setCloudLists(const Json& outbox, const Json& undelivered);
  // The outbox with the call that closes the active plan, and no active plan, in one transaction.
  bool setCloudOutboxEndingPlan(const Json& calls);

  // Runs after every change of who is signed in (a sign-in, a visitor entry, an exit, a new
  // token), inside the call that changed it.
  std::size_t onSessionChange(std::function<void()> listener);
  void removeSessionListener(std::size_t id);

  static constexpr std::size_t maxTrainHistory = 5;
  static constexpr std::size_t maxMemberTrainHistory = 20;
  // A session token travels as a header value: at most this long, and no CR, LF or NUL in it.
  // A session whose token cannot travel is no session: it is forgotten as it is read at start,
  // and a sign-in with one is not kept.
  static constexpr std::size_t maxTokenBytes = 4096;
  static bool sendableToken(std::string_view token);

 private:
  // The stored value; empty text for an absent key or one whose text is not JSON.
  const Json& readValue(std::string_view key);
  bool writeValue(std::string_view key, const Json& value);
  bool removeSession();
  void sessionChanged();

  KeyValueStore& store_;
  std::optional<std::int64_t> debugUserId_;
  // Parsed values of the keys read or written so far, including writes the store could not
  // keep: they hold for the run.
  std::unordered_map<std::string, Json> parsed_;
  std::map<std::size_t, std::function<void()>> sessionListeners_;
  std::size_t nextListener_ = 1;
};

}  // namespace velmork
