/*
 * Describes the cloud service's calls and sends them. The functions in cloudcalls turn their
 * arguments into a CloudCall value of method, path and optional JSON body, with no I/O, so a call
 * can be built and inspected without a client. The API classes build the matching value and pass
 * it with the caller's callback to client_. Arguments are not checked here, and those typed as
 * Json go out in whatever JSON type they arrive.
 */
#include "cloud/cloud_api.hpp"

namespace velmork {
namespace cloudcalls {
namespace {

CloudCall post(std::string url, Json data) { return {"post", std::move(url), std::move(data)}; }
// Carries no body at all, which is not the same as sending an empty JSON object.
CloudCall postEmpty(std::string url) { return {"post", std::move(url), std::nullopt}; }

}  // namespace

CloudCall initData() { return {"get", "/paid/init/data", std::nullopt}; }
CloudCall queryScanCodeInfo() { return postEmpty("/generate/scan/id"); }
CloudCall pollingLoginInfo(const Json& scanId) { return post("/query/login/info", Json{{"scanId", scanId}}); }

// Asks for a single page: there is no paging argument, so entries after the first 100 are not
// requested.
CloudCall queryPlanGroupList(std::int64_t userId) {
  return post("/fitnessPlanGroup/list/limit", Json{{"userId", userId}, {"limit", 100}, {"offset", 0}});
}

CloudCall queryPlanList(std::int64_t userId, const Json& planGroupId) {
  return post("/fitnessPlan/list/limit",
              Json{{"userId", userId}, {"planGroupId", planGroupId}, {"limit", 100}, {"offset", 0}});
}

// Shares its path with queryPlanList; recordFlag, the absent planGroupId and the smaller limit of
// 20 set it apart.
CloudCall queryTrainedPlanList(std::int64_t userId) {
  return post("/fitnessPlan/list/limit",
              Json{{"offset", 0}, {"limit", 20}, {"userId", userId}, {"recordFlag", true}});
}

CloudCall deletePlanGroup(std::int64_t userId, const Json& planGroupId) {
  return post("/fitnessPlanGroup/delete", Json{{"userId", userId}, {"planGroupId", planGroupId}});
}

// The plan comes before the user here, the reverse of the other calls. Both are Json, so swapped
// arguments would still compile.
CloudCall queryHistoryList(const Json& planId, const Json& userId) {
  return post("/recordStatistics/list/limit",
              Json{{"offset", 0}, {"limit", 10}, {"planId", planId}, {"userId", userId}});
}

CloudCall trainingActionClose(std::int64_t userId, const Json& planId, const Json& tableData) {
  return post("/TrainingAction/close", Json{{"userId", userId}, {"planId", planId}, {"tableData", tableData}});
}

// Unlike trainingActionClose, it sends no table data and takes the user id as Json, so it goes out
// unconverted.
CloudCall trainingActionClose2(const Json& userId, const Json& planId) {
  return post("/TrainingAction/close2", Json{{"userId", userId}, {"planId", planId}});
}

// The path does not name the operation; dataType does, and the repetition travels under the key
// "data".
CloudCall deleteCountPlanRecord(std::int64_t userId, const Json& planId, std::int64_t repetition) {
  return post("/paid/data",
              Json{{"userId", userId}, {"planId", planId}, {"dataType", "deleteData"}, {"data", repetition}});
}

// A GET with no body, so the user goes into the query string: 42 gives
// "/sys/setting/detail?userId=42". An integer needs no URL escaping.
CloudCall querySettings(std::int64_t userId) {
  return {"get", "/sys/setting/detail?userId=" + std::to_string(userId), std::nullopt};
}

// The record itself is the whole body. No userId is added, so the request holds only what the
// record contains.
CloudCall saveSettings(const Json& settingsRecord) { return post("/sys/setting/save", settingsRecord); }

}  // namespace cloudcalls

// `done` is moved on to the client, which alone decides when it runs; nothing here looks at the
// result.
void UserApi::initData(CloudDone done) { client_.request(cloudcalls::initData(), std::move(done)); }
void UserApi::queryScanCodeInfo(CloudDone done) { client_.request(cloudcalls::queryScanCodeInfo(), std::move(done)); }
void UserApi::pollingLoginInfo(const Json& scanId, CloudDone done) {
  client_.request(cloudcalls::pollingLoginInfo(scanId), std::move(done));
}

void PlanApi::queryPlanGroupList(std::int64_t userId, CloudDone done) {
  client_.request(cloudcalls::queryPlanGroupList(userId), std::move(done));
}
void PlanApi::queryPlanList(std::int64_t userId, const Json& planGroupId, CloudDone done) {
  client_.request(cloudcalls::queryPlanList(userId, planGroupId), std::move(done));
}
void PlanApi::queryTrainedPlanList(std::int64_t userId, CloudDone done) {
  client_.request(cloudcalls::queryTrainedPlanList(userId), std::move(done));
}
void PlanApi::deletePlanGroup(std::int64_t userId, const Json& planGroupId, CloudDone done) {
  client_.request(cloudcalls::deletePlanGroup(userId, planGroupId), std::move(done));
}
// Keeps the plan-then-user order of the builder it calls.
void PlanApi::queryHistoryList(const Json& planId, const Json& userId, CloudDone done) {
  client_.request(cloudcalls::queryHistoryList(planId, userId), std::move(done));
}
void PlanApi::trainingActionClose(std::int64_t userId, const Json& planId, const Json& tableData, CloudDone done) {
  client_.request(cloudcalls::trainingActionClose(userId, planId, tableData), std::move(done));
}
void PlanApi::trainingActionClose2(const Json& userId, const Json& planId, CloudDone done) {
  client_.request(cloudcalls::trainingActionClose2(userId, planId), std::move(done));
}
void PlanApi::deleteCountPlanRecord(std::int64_t userId, const Json& planId, std::int64_t repetition, CloudDone done) {
  client_.request(cloudcalls::deleteCountPlanRecord(userId, planId, repetition), std::move(done));
}

void SettingApi::query(std::int64_t userId, CloudDone done) {
  client_.request(cloudcalls::querySettings(userId), std::move(done));
}
// The record is copied into the call, so the caller's object is not needed once the call has been
// built.
void SettingApi::save(const Json& settingsRecord, CloudDone done) {
  client_.request(cloudcalls::saveSettings(settingsRecord), std::move(done));
}

}  // namespace velmork
