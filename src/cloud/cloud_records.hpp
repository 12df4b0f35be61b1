#pragma once
// Typed readers of the records the cloud service returns. A reader never throws: a record that
// lacks what identifies it gives nothing (list readers drop it with one log line); a field of
// the wrong type reads as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace velmork {

// One parameter of a mode (a value of the mode's `factor` map).
struct ParameterRecord {
  double defaultVal = 0;
  double minVal = 0;
  double maxVal = 0;
  double step = 1;
};

struct ModeRelation {
  std::vector<std::vector<std::string>> eq;            // groups whose members take the same value
  std::vector<std::pair<std::string, std::string>> gt;  // [A, B]: A stays greater than B
  std::vector<std::pair<std::string, std::string>> lt;  // [A, B]: A stays less than B
};

struct ModeRecord {
  std::string uniqueCode;  // "M01".."M08"
  Json code;               // the machine's identity of the mode, as delivered
  std::string name;
  std::vector<std::pair<std::string, ParameterRecord>> factor;  // in delivered order
  ModeRelation relation;

  const ParameterRecord* parameter(std::string_view name) const;
};

// Machine settings of a member or the visitor. The record as received is kept, so that fields
// this console does not know travel back to the service unchanged.
struct SettingsRecord {
  std::string powerUnit = "kg";
  std::string sysMode = "auto";
  std::int64_t startIn = 0;
  std::int64_t startOut = 10;
  bool startPositionFlag = false;
  bool inertiaCompensationFlag = false;
  std::int64_t inertiaCompensationLevel = 1;
  std::optional<std::int64_t> userId;
  Json received = Json::object();

  // The received record with the known fields written over it (new ones in table order).
  Json toJson() const;
};

struct UserRecord {
  std::int64_t userId = 0;
  std::string nickname;
  std::string avatar;  // `fileDynamic.Avatar`; empty: the built-in picture
};

struct PlanGroupRecord {
  Json primaryKey;   // lists the group's plans
  Json planGroupId;  // deletes the group
  std::string pgName;
  std::string mode;
  std::optional<std::int64_t> planSchedule;
  std::optional<std::int64_t> planAmount;
  std::string coverPicture;  // `fileDynamic.CoverPicture`; empty: the default picture

  // Plans done over plans in the group, whole percent, 0..100.
  int progressPercent() const;
};

struct PlanRecord {
  Json planId;
  std::int64_t userId = 0;
  std::string planType;
  std::string createTime;
  std::optional<std::int64_t> totalCount;
  std::optional<std::int64_t> currentCount;
  bool recordFlag = false;
  std::optional<double> powerIn, powerOut, speedIn, speedOut, elasticRatio, resistanceRatio;
  std::string trainingBeginTime;
  std::string trainingEndTime;
  Json received = Json::object();  // stored whole as `planInfo` while the plan is trained
};

// A result row; values may be numbers, texts ("-nan", "NaN") or null, kept as delivered.
struct StatisticsRow {
  std::string type;
  Json targetVal, inVal, outVal, maxVal, avgVal, allVal, finishVal;
};

std::optional<ModeRecord> readModeRecord(const Json& value);
std::optional<SettingsRecord> readSettingsRecord(const Json& value);
std::optional<UserRecord> readUserRecord(const Json& value);
std::optional<PlanGroupRecord> readPlanGroupRecord(const Json& value);
std::optional<PlanRecord> readPlanRecord(const Json& value);
std::optional<StatisticsRow> readStatisticsRow(const Json& value);

std::vector<ModeRecord> readModeList(const Json& list);
std::vector<PlanGroupRecord> readPlanGroupList(const Json& list);
std::vector<PlanRecord> readPlanList(const Json& list);
std::vector<StatisticsRow> readStatisticsRows(const Json& list);

}  // namespace velmork
