#pragma once
// The cloud operations (`$api`): one function per operation, grouped as the screens reach them
// (`user`, `plan`, `setting`). Each builds its call description (method, path, request fields in
// the order the service documents them) and hands it to the request function.
#include <cstdint>

#include "cloud/cloud_client.hpp"

namespace velmork {

// Call descriptions, kept apart from sending so that they can be checked one by one.
namespace cloudcalls {
CloudCall initData();
CloudCall queryScanCodeInfo();
CloudCall pollingLoginInfo(const Json& scanId);
CloudCall queryPlanGroupList(std::int64_t userId);
// The plans of one group (`planGroupId` is the group's `primaryKey`).
CloudCall queryPlanList(std::int64_t userId, const Json& planGroupId);
// The member's trained plans, the entries of the history panel.
CloudCall queryTrainedPlanList(std::int64_t userId);
CloudCall deletePlanGroup(std::int64_t userId, const Json& planGroupId);
CloudCall queryHistoryList(const Json& planId, const Json& userId);
CloudCall trainingActionClose(std::int64_t userId, const Json& planId, const Json& tableData);
CloudCall trainingActionClose2(const Json& userId, const Json& planId);
CloudCall deleteCountPlanRecord(std::int64_t userId, const Json& planId, std::int64_t repetition);
CloudCall querySettings(std::int64_t userId);
CloudCall saveSettings(const Json& settingsRecord);
}  // namespace cloudcalls

class UserApi {
 public:
  explicit UserApi(CloudClient& client) : client_(client) {}
  void initData(CloudDone done);
  void queryScanCodeInfo(CloudDone done);
  void pollingLoginInfo(const Json& scanId, CloudDone done);

 private:
  CloudClient& client_;
};

class PlanApi {
 public:
  explicit PlanApi(CloudClient& client) : client_(client) {}
  void queryPlanGroupList(std::int64_t userId, CloudDone done);
  void queryPlanList(std::int64_t userId, const Json& planGroupId, CloudDone done);
  void queryTrainedPlanList(std::int64_t userId, CloudDone done);
  void deletePlanGroup(std::int64_t userId, const Json& planGroupId, CloudDone done);
  void queryHistoryList(const Json& planId, const Json& userId, CloudDone done);
  void trainingActionClose(std::int64_t userId, const Json& planId, const Json& tableData, CloudDone done = {});
  void trainingActionClose2(const Json& userId, const Json& planId, CloudDone done = {});
  void deleteCountPlanRecord(std::int64_t userId, const Json& planId, std::int64_t repetition, CloudDone done = {});

 private:
  CloudClient& client_;
};

class SettingApi {
 public:
  explicit SettingApi(CloudClient& client) : client_(client) {}
  void query(std::int64_t userId, CloudDone done);
  // The whole record, with `userId` set by the caller and any unknown fields as received.
  void save(const Json& settingsRecord, CloudDone done = {});

 private:
  CloudClient& client_;
};

struct CloudApi {
  explicit CloudApi(CloudClient& client) : user(client), plan(client), setting(client) {}
  UserApi user;
  PlanApi plan;
  SettingApi setting;
};

}  // namespace velmork
