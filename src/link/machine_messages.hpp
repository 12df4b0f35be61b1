#pragma once
// The messages between the console and the machine controller: the shared records, a builder
// for every console message and a reader for every controller message. Builders fix the field
// order on the wire; readers are tolerant (a number may arrive as numeric text) and report
// what cannot be used as nothing rather than throwing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "link/live_sample.hpp"

namespace velmork {

// Training parameters of a mode; a field the mode does not use is nothing (null on the wire).
struct ParameterRecord {
  Json code;  // as the cloud delivered it
  std::optional<std::string> testMode;
  std::optional<double> powerIn, powerOut, speedIn, speedOut, elasticRatio, resistanceRatio;

  static ParameterRecord fromJson(const Json& record);
};

// A mode start lists the record in the mode order, a plan start in the plan order.
enum class ParameterOrder { modeStart, planStart };
Json toJson(const ParameterRecord& record, ParameterOrder order = ParameterOrder::modeStart);

struct SettingsRecord {
  std::string powerUnit = "kg";
  std::string sysMode = "auto";
  double startIn = 0;
  double startOut = 0;
  bool startPositionFlag = false;
  bool inertiaCompensationFlag = false;
  double inertiaCompensationLevel = 1;

  // A record read from what is stored goes out as what is stored: a field the stored record
  // lacks stays absent (the machine keeps its own value; an invented 0 mm start point would
  // move it) and an unreadable value is passed as it is. Only the seven settings go, in their
  // order; the record's other fields (`userId`, what the cloud added) stay in the stored record.
  // The typed fields above are the readable values, defaults elsewhere.
  static SettingsRecord fromJson(const Json& record);
  Json stored;  // the record read, or null for one built in code (then every field goes out)
};
Json toJson(const SettingsRecord& record);

struct GoalRecord {
  double count = 16;
  double power = 6500;
  double energe = 1650;
  double pull = 240;
  double pos = 50;
  double speed = 10;
  double rfd = 10500;
  double coast = 10;

  static GoalRecord fromJson(const Json& record);
};
Json toJson(const GoalRecord& record);

// One finished repetition ("PlanInfo"); a value that is not numeric reads as NaN.
struct RepetitionSummary {
  std::int64_t countPlan = 0;
  double maxPowerIn = LiveSample::missing, maxPowerOut = LiveSample::missing;
  double avgPowerIn = LiveSample::missing, avgPowerOut = LiveSample::missing;
  double maxSpeedIn = LiveSample::missing, maxSpeedOut = LiveSample::missing;
  double avgSpeedIn = LiveSample::missing, avgSpeedOut = LiveSample::missing;
  double maxRfdIn = LiveSample::missing, maxRfdOut = LiveSample::missing;

  // Nothing unless `rule` is an object with a whole `countPlan`.
  static std::optional<RepetitionSummary> fromJson(const Json& rule);
};
Json toJson(const RepetitionSummary& summary);

// One row of a results table. Values are kept as they came (number, text or null).
struct ResultRow {
  std::string type;
  Json targetVal, inVal, outVal, maxVal, avgVal, allVal, finishVal;

  static std::optional<ResultRow> fromJson(const Json& row);
};
Json toJson(const ResultRow& row);

struct AlarmEntry {
  std::string name;
};
// The entries with a usable name; nothing when `list` is not a list.
std::optional<std::vector<AlarmEntry>> readAlarmList(const Json& list);
Json toJson(const std::vector<AlarmEntry>& alarms);

// ---- console to controller ----------------------------------------------------------------
// `userId` (and `planId`) are completed by the link; "startTraining" and "modifyPowerOrSpeed"
// hold the place of `userId` first.
namespace machine {

Json startTraining(const ParameterRecord& rule, ParameterOrder order, std::int64_t targetCount,
                   const SettingsRecord& setting);
Json startTrainingCheck();
Json setStartInEnd(const Json& position);
Json setStartOutEnd(const Json& position);
Json modifyPowerOrSpeed(const ParameterRecord& rule);
Json stopTraining(const std::vector<std::int64_t>& deleted, const GoalRecord& goal);
Json cancelStopTraining();
Json closeTraining(const std::vector<std::int64_t>& deleted, const GoalRecord& goal);
Json closeTrainingCheck();
Json modifySetting(const SettingsRecord& setting);
Json tool();

}  // namespace machine

// ---- controller to console ----------------------------------------------------------------

struct StatusInfo {
  std::int64_t dataIndex = 0;
  LiveSample rule;
  std::optional<LiveSample> rule2;
  std::optional<std::vector<AlarmEntry>> alarm;  // present: the complete list of alarms now
};
struct PlanInfo {
  RepetitionSummary rule;
  Json raw;  // `data.rule` as received, for the column store
};
struct DeviceStatus {
  std::vector<AlarmEntry> alarm;
};
struct StartTrainingReply {
  std::string result;
  std::optional<double> data;  // starting point (mm) with "setStartInEnd" and "setStartOutEnd"
  Json rawData;
};
struct ResultsReply {
  std::string result;  // empty for "stopTraining"
  std::vector<ResultRow> rows;
};

// The `dataType`, or empty text.
std::string dataTypeOf(const Json& message);

std::optional<StatusInfo> readStatusInfo(const Json& message);
std::optional<PlanInfo> readPlanInfo(const Json& message);
std::optional<DeviceStatus> readDeviceStatus(const Json& message);
std::optional<StartTrainingReply> readStartTrainingReply(const Json& message);
std::optional<ResultsReply> readStopTrainingReply(const Json& message);
std::optional<ResultsReply> readCloseTrainingReply(const Json& message);

}  // namespace velmork
