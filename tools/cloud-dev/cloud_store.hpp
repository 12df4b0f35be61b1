#pragma once
// What the local cloud service keeps across restarts: members and their sessions, scan codes,
// settings, plan groups and plans, training records and their statistics rows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "sqlite_db.hpp"

namespace velmork::clouddev {

struct Member {
  std::int64_t userId = 0;
  std::string nickname;
  // "": no picture; "-": the member record carries no picture field at all.
  std::string avatar;
};

struct ScanCode {
  std::string scanId;
  std::int64_t createdMs = 0;
  std::optional<std::int64_t> userId;  // set once a member confirmed it
  std::string token;
  std::int64_t tokenExpiresMs = 0;
};

struct NewPlan {
  std::string planType;
  std::int64_t totalCount = 10;
  std::optional<double> powerIn, powerOut, speedIn, speedOut, elasticRatio, resistanceRatio;
};

// What the console sent back about one of a member's plans: the results of its set
// ("/TrainingAction/close") and the repetitions deleted during it ("/paid/data").
struct TrainingRecord {
  std::int64_t planId = 0;
  std::string planType;
  std::int64_t totalCount = 0;
  std::optional<std::int64_t> currentCount;
  std::string endTime;  // empty until results arrived
  std::vector<std::int64_t> deleted;
  Json rows = Json::array();
};

class CloudStore {
 public:
  explicit CloudStore(const std::string& file);

  // Fills an empty database with members, settings, plan groups, plans and one past training.
  void seedIfEmpty(std::int64_t nowMs);

  std::vector<Member> members();
  std::optional<Member> member(std::int64_t userId);

  void createScan(const std::string& scanId, std::int64_t nowMs);
  std::optional<ScanCode> scan(const std::string& scanId);
  std::vector<ScanCode> waitingScans(std::int64_t sinceMs);
  // Also opens the member's session under `token`.
  void confirmScan(const std::string& scanId, std::int64_t userId, const std::string& token, std::int64_t expiresMs);
  std::optional<std::int64_t> sessionMember(const std::string& token, std::int64_t nowMs);
  // Ends every open session now, as their lifetime running out would.
  void expireSessions(std::int64_t nowMs);

  std::optional<Json> settings(std::int64_t userId);
  void saveSettings(std::int64_t userId, const Json& record);

  Json planGroups(std::int64_t userId, std::int64_t limit, std::int64_t offset);
  Json groupPlans(std::int64_t userId, std::int64_t groupId, std::int64_t limit, std::int64_t offset);
  Json trainedPlans(std::int64_t userId, std::int64_t limit, std::int64_t offset);
  std::optional<Json> plan(std::int64_t planId);
  // False when the member has no such (undeleted) group.
  bool deleteGroup(std::int64_t userId, const std::string& planGroupId);
  std::int64_t addGroup(std::int64_t userId, const std::string& name, const std::string& mode);
  std::vector<std::pair<std::int64_t, std::string>> groupNames(std::int64_t userId);
  // False when the group is not the member's.
  bool addPlan(std::int64_t userId, std::int64_t groupId, const NewPlan& plan, const std::string& createTime);

  // Files the results of a finished set; false when the plan is not the member's.
  bool closeTraining(std::int64_t userId, std::int64_t planId, const Json& tableData, const std::string& endTime);
  // A set left without results: the plan stays open for training.
  bool closeWithoutResults(std::int64_t userId, std::int64_t planId);
  bool recordDeletedRepetition(std::int64_t userId, std::int64_t planId, std::int64_t repetition, std::int64_t nowMs);
  Json statistics(std::int64_t userId, std::int64_t planId, std::int64_t limit, std::int64_t offset);
  // The member's plans with results or deleted repetitions, newest first.
  std::vector<TrainingRecord> trainingRecords(std::int64_t userId, std::int64_t limit);

 private:
  Json planRecord(Statement& row);
  bool ownsPlan(std::int64_t userId, std::int64_t planId);

  Database db_;
};

}  // namespace velmork::clouddev
