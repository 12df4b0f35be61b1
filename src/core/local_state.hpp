#pragma once
// The console's named values kept across restarts, one accessor per use. Every value is a copy:
// changing what an accessor returned changes nothing until it is written back. Each stored
// value is parsed once and kept parsed, so the store behind must be written only through here.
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

  void setToken(std::string_view token);
  void setTokenExpiresTime(const Json& expiresTime);
  void setUserInfo(const Json& userInfo);  // writes `userId`, then `userInfo`
  // A sign-in: `token`, `tokenExpiresTime`, `userId` with `userInfo`, and `settingInfo` in one
  // transaction, so a power cut never leaves half a session behind.
  bool setLoginSession(std::string_view token, const Json& expiresTime, const Json& userInfo,
                       const Json& settingInfo);
  void setSettingInfo(const Json& settingInfo);
  void setFitnessModeList(const Json& modeList);
  void setPlanInfo(const Json& planInfo);  // null clears the active plan
  void setLanguage(std::string_view language);
  void setTouristSettingInfo(const Json& settingInfo);
  void addTrainHistory(const Json& entry);  // keeps the newest five
  // A member's saved sets outside a plan (the service has no place for them): one list per
  // member, oldest first, the newest twenty, entries shaped as the visitor's.
  void addMemberTrainHistory(std::int64_t userId, const Json& entry);
  void setTouristLoginFlag();               // visitor entry: removes the session keys
  void exitLogin();                         // the same removals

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
  std::string getLanguage();   // "zh" unless "zh" or "en" is stored
  bool getDebugUserFlag();

  // Cloud calls kept until the service has answered them (a list of call records).
  Json getCloudOutbox();
  void setCloudOutbox(const Json& calls);
  // Calls the service refused for a reason a new try cannot mend, kept with its reply.
  Json getCloudUndelivered();
  void setCloudUndelivered(const Json& calls);

  // Runs after every change of who is signed in (a sign-in, a visitor entry, an exit, a new
  // token), inside the call that changed it.
  std::size_t onSessionChange(std::function<void()> listener);
  void removeSessionListener(std::size_t id);

  static constexpr std::size_t maxTrainHistory = 5;
  static constexpr std::size_t maxMemberTrainHistory = 20;

 private:
  // The stored value; empty text for an absent key or one whose text is not JSON.
  const Json& readValue(std::string_view key);
  void writeValue(std::string_view key, const Json& value);
  void removeSession();
  void sessionChanged();

  KeyValueStore& store_;
  std::optional<std::int64_t> debugUserId_;
  // Parsed values of the keys read or written so far; a key whose write failed is left out,
  // so its next read asks the store.
  std::unordered_map<std::string, Json> parsed_;
  std::map<std::size_t, std::function<void()>> sessionListeners_;
  std::size_t nextListener_ = 1;
};

}  // namespace velmork
