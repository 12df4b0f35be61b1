/*
 * Translates between the JSON messages of the machine link and typed records, in both directions
 * and without keeping any state. Outgoing, the builders in `machine` wrap records written by
 * `toJson` in a message that names its `dataType`; the link adds the identity later. Incoming, a
 * reader first compares the `dataType`, then reads the body through the `fromJson` functions, and
 * returns nothing if the type differs or a part it cannot do without is unusable. Lesser fields
 * that cannot be read fall back to a default, a null or a marker instead of spoiling the whole
 * record.
 */
#include "link/machine_messages.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velmork {
namespace {

// An absent number is written as null, so its key stays in the message.
Json numberOrNull(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// Whether a stored settings field holds a value its typed field could take.
bool settingReadable(std::string_view name, const Json& value) {
  if (name == "powerUnit" || name == "sysMode") return value.is_string();
  if (name == "startPositionFlag" || name == "inertiaCompensationFlag") return readFlag(value).has_value();
  // `startIn`, `startOut` and `inertiaCompensationLevel` end up here. A new setting that is not a
  // number needs its own test above, or `toJson` would judge its stored value by the wrong rule
  // and could send it raw in place of the typed one.
  return readNumber(value).has_value();
}

// A results-table value as it came: numbers and text pass, anything else reads as null.
Json tableValue(const Json& value) {
  // The value itself is passed on, not the double read from it, so an integer in the table stays
  // an integer.
  if (value.is_number()) return readNumber(value) ? value : Json(nullptr);
  if (value.is_string()) return value;
  return nullptr;
}

// Starts from an array, so an empty vector is sent as [] and not as null.
Json deletedList(const std::vector<std::int64_t>& deleted) {
  Json list = Json::array();
  for (auto number : deleted) list.push_back(number);
  return list;
}

// Places `dataType` first and no `userId`, so when the link completes such a message the identity
// is appended after the other keys.
Json withDataType(const char* dataType) {
  Json message = Json::object();
  message["dataType"] = dataType;
  return message;
}

std::optional<ResultsReply> readResults(const Json& message, const char* dataType, bool withResult) {
  if (dataTypeOf(message) != dataType) return std::nullopt;
  ResultsReply reply;
  // Without `withResult` the reply keeps its default result, even if the message carries a
  // `result` field.
  if (withResult) reply.result = textOr(field(message, "result"), "");
  const Json& data = field(message, "data");
  // A reply of the right type is returned even when its data is not an array; it then has no rows.
  // Unusable rows are skipped one by one, so three rows of which one lacks a text `type` give a
  // reply with two.
  if (data.is_array()) {
    for (const auto& row : data) {
      if (auto parsed = ResultRow::fromJson(row)) reply.rows.push_back(std::move(*parsed));
    }
  }
  return reply;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------

ParameterRecord ParameterRecord::fromJson(const Json& record) {
  ParameterRecord result;
  // Kept as raw JSON, so the code goes back to the machine with the type it came with. The other
  // fields stay empty when they cannot be read, and `toJson` writes those as null.
  result.code = field(record, "code");
  const Json& testMode = field(record, "testMode");
  if (testMode.is_string()) result.testMode = testMode.get<std::string>();
  result.powerIn = readNumber(field(record, "powerIn"));
  result.powerOut = readNumber(field(record, "powerOut"));
  result.speedIn = readNumber(field(record, "speedIn"));
  result.speedOut = readNumber(field(record, "speedOut"));
  result.elasticRatio = readNumber(field(record, "elasticRatio"));
  result.resistanceRatio = readNumber(field(record, "resistanceRatio"));
  return result;
}

Json toJson(const ParameterRecord& record, ParameterOrder order) {
  Json json = Json::object();
  auto testMode = record.testMode ? Json(*record.testMode) : Json(nullptr);
  // The four keys that both orders write as one block, kept here once so that the two branches
  // cannot drift apart.
  auto forces = [&] {
    json["powerIn"] = numberOrNull(record.powerIn);
    json["powerOut"] = numberOrNull(record.powerOut);
    json["speedIn"] = numberOrNull(record.speedIn);
    json["speedOut"] = numberOrNull(record.speedOut);
  };
  // Both branches write the same eight keys. Json keeps the order of insertion, so moving an
  // assignment changes the text of the frame.
  if (order == ParameterOrder::modeStart) {
    json["code"] = record.code;
    json["testMode"] = testMode;
    forces();
    json["elasticRatio"] = numberOrNull(record.elasticRatio);
    json["resistanceRatio"] = numberOrNull(record.resistanceRatio);
  } else {
    json["elasticRatio"] = numberOrNull(record.elasticRatio);
    json["resistanceRatio"] = numberOrNull(record.resistanceRatio);
    forces();
    json["code"] = record.code;
    json["testMode"] = testMode;
  }
  return json;
}

SettingsRecord SettingsRecord::fromJson(const Json& record) {
  SettingsRecord result;
  // A field that cannot be read keeps the default that `result` was built with, except for the two
  // flags, which become false whatever their default is.
  result.powerUnit = textOr(field(record, "powerUnit"), result.powerUnit);
  result.sysMode = textOr(field(record, "sysMode"), result.sysMode);
  result.startIn = numberOr(field(record, "startIn"), result.startIn);
  result.startOut = numberOr(field(record, "startOut"), result.startOut);
  result.startPositionFlag = readFlag(field(record, "startPositionFlag")).value_or(false);
  result.inertiaCompensationFlag = readFlag(field(record, "inertiaCompensationFlag")).value_or(false);
  result.inertiaCompensationLevel = numberOr(field(record, "inertiaCompensationLevel"), result.inertiaCompensationLevel);
  // Kept so that `toJson` can tell settings that were really stored from those filled in above.
  // Input that is not an object is kept as an empty object, for which `toJson` writes no settings
  // at all.
  result.stored = record.is_object() ? record : Json::object();
  return result;
}

Json toJson(const SettingsRecord& record) {
  // Paired with `names` by index: a setting added to one list must be added at the same place in
  // the other. A longer `names` alone would make the loops read past the end of this array.
  const Json known[] = {record.powerUnit,
                        record.sysMode,
                        record.startIn,
                        record.startOut,
                        record.startPositionFlag,
                        record.inertiaCompensationFlag,
                        record.inertiaCompensationLevel};
  static constexpr const char* names[] = {"powerUnit",         "sysMode",
                                          "startIn",           "startOut",
                                          "startPositionFlag", "inertiaCompensationFlag",
                                          "inertiaCompensationLevel"};
  Json json = Json::object();
  // With no stored object to compare against, all seven typed values are sent.
  if (!record.stored.is_object()) {
    for (std::size_t i = 0; i < std::size(names); ++i) json[names[i]] = known[i];
    return json;
  }
  // Only the seven settings: what else the stored record carries (the member's `userId`, fields
  // the cloud added) is the record's business, kept where it is stored, not the machine's.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // A setting that was not stored is left out, so the default in its typed field is not sent as
    // if it had been chosen.
    if (!record.stored.contains(names[i])) continue;
    const Json& value = field(record.stored, names[i]);
    // A stored value of the wrong kind is sent as it stands: with `powerUnit` stored as the number
    // 7, the machine gets 7 and not the text in the typed field.
    json[names[i]] = settingReadable(names[i], value) ? known[i] : value;
  }
  return json;
}

// Nothing here fails: a goal that is missing or unreadable keeps its default, so even an empty
// record gives a complete one and `toJson` writes all eight keys.
GoalRecord GoalRecord::fromJson(const Json& record) {
  GoalRecord result;
  result.count = numberOr(field(record, "count"), result.count);
  result.power = numberOr(field(record, "power"), result.power);
  result.energe = numberOr(field(record, "energe"), result.energe);
  result.pull = numberOr(field(record, "pull"), result.pull);
  result.pos = numberOr(field(record, "pos"), result.pos);
  result.speed = numberOr(field(record, "speed"), result.speed);
  result.rfd = numberOr(field(record, "rfd"), result.rfd);
  result.coast = numberOr(field(record, "coast"), result.coast);
  return result;
}

Json toJson(const GoalRecord& record) {
  Json json = Json::object();
  json["count"] = record.count;
  json["power"] = record.power;
  json["energe"] = record.energe;
  json["pull"] = record.pull;
  json["pos"] = record.pos;
  json["speed"] = record.speed;
  json["rfd"] = record.rfd;
  json["coast"] = record.coast;
  return json;
}

std::optional<RepetitionSummary> RepetitionSummary::fromJson(const Json& rule) {
  if (!rule.is_object()) return std::nullopt;
  // The one required measure: without a readable repetition number the whole summary is refused,
  // while the others may be missing.
  const auto countPlan = readInteger(field(rule, "countPlan"));
  if (!countPlan) return std::nullopt;
  RepetitionSummary summary;
  summary.countPlan = *countPlan;
  // Stands for a measure that did not come, so that it can be told from a real 0.
  const double nan = LiveSample::missing;
  summary.maxPowerIn = numberOr(field(rule, "maxPowerIn"), nan);
  summary.maxPowerOut = numberOr(field(rule, "maxPowerOut"), nan);
  summary.avgPowerIn = numberOr(field(rule, "avgPowerIn"), nan);
  summary.avgPowerOut = numberOr(field(rule, "avgPowerOut"), nan);
  summary.maxSpeedIn = numberOr(field(rule, "maxSpeedIn"), nan);
  summary.maxSpeedOut = numberOr(field(rule, "maxSpeedOut"), nan);
  summary.avgSpeedIn = numberOr(field(rule, "avgSpeedIn"), nan);
  summary.avgSpeedOut = numberOr(field(rule, "avgSpeedOut"), nan);
  summary.maxRfdIn = numberOr(field(rule, "maxRfdIn"), nan);
  summary.maxRfdOut = numberOr(field(rule, "maxRfdOut"), nan);
  return summary;
}

// A missing measure is written with its marker value and not left out, so the record has the same
// eleven keys each time.
Json toJson(const RepetitionSummary& summary) {
  Json json = Json::object();
  json["countPlan"] = summary.countPlan;
  json["maxPowerIn"] = summary.maxPowerIn;
  json["maxPowerOut"] = summary.maxPowerOut;
  json["avgPowerIn"] = summary.avgPowerIn;
  json["avgPowerOut"] = summary.avgPowerOut;
  json["maxSpeedIn"] = summary.maxSpeedIn;
  json["maxSpeedOut"] = summary.maxSpeedOut;
  json["avgSpeedIn"] = summary.avgSpeedIn;
  json["avgSpeedOut"] = summary.avgSpeedOut;
  json["maxRfdIn"] = summary.maxRfdIn;
  json["maxRfdOut"] = summary.maxRfdOut;
  return json;
}

std::optional<ResultRow> ResultRow::fromJson(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const Json& type = field(row, "type");
  // Only a text `type` is required. The seven values may each turn out null without costing the
  // row its place in the table.
  if (!type.is_string()) return std::nullopt;
  ResultRow result;
  result.type = type.get<std::string>();
  result.targetVal = tableValue(field(row, "targetVal"));
  result.inVal = tableValue(field(row, "inVal"));
  result.outVal = tableValue(field(row, "outVal"));
  result.maxVal = tableValue(field(row, "maxVal"));
  result.avgVal = tableValue(field(row, "avgVal"));
  result.allVal = tableValue(field(row, "allVal"));
  result.finishVal = tableValue(field(row, "finishVal"));
  return result;
}

Json toJson(const ResultRow& row) {
  Json json = Json::object();
  json["type"] = row.type;
  json["targetVal"] = row.targetVal;
  json["inVal"] = row.inVal;
  json["outVal"] = row.outVal;
  json["maxVal"] = row.maxVal;
  json["avgVal"] = row.avgVal;
  json["allVal"] = row.allVal;
  json["finishVal"] = row.finishVal;
  return json;
}

std::optional<std::vector<AlarmEntry>> readAlarmList(const Json& list) {
  // No list and an empty list mean different things to the callers: the first says nothing about
  // the alarms, the second says that there are none.
  if (!list.is_array()) return std::nullopt;
  std::vector<AlarmEntry> alarms;
  for (const auto& entry : list) {
    const Json& name = field(entry, "name");
    // Entries without a text name are skipped, not refused: [{"name": "E1"}, {"name": 3}] gives
    // one alarm.
    if (name.is_string()) alarms.push_back({name.get<std::string>()});
  }
  return alarms;
}

Json toJson(const std::vector<AlarmEntry>& alarms) {
  Json list = Json::array();
  for (const auto& alarm : alarms) {
    Json entry = Json::object();
    entry["name"] = alarm.name;
    list.push_back(std::move(entry));
  }
  return list;
}

// ---- builders -----------------------------------------------------------------------------

namespace machine {

Json startTraining(const ParameterRecord& rule, ParameterOrder order, std::int64_t targetCount,
                   const SettingsRecord& setting) {
  Json message = Json::object();
  // Holds the first place for the key. The link overwrites the 0 with the member's id before
  // sending, and overwriting keeps the position; without this line the id would come after `data`.
  message["userId"] = 0;
  message["dataType"] = "startTraining";
  Json data = Json::object();
  data["rule"] = toJson(rule, order);
  data["target"] = Json::object({{"count", targetCount}});
  data["setting"] = toJson(setting);
  message["data"] = std::move(data);
  return message;
}

Json startTrainingCheck() { return withDataType("startTrainingCheck"); }

// The position is passed on as the JSON it came in, with no check of its type or range; the same
// goes for `setStartOutEnd`.
Json setStartInEnd(const Json& position) {
  Json message = withDataType("setStartInEnd");
  message["data"] = position;
  return message;
}

Json setStartOutEnd(const Json& position) {
  Json message = withDataType("setStartOutEnd");
  message["data"] = position;
  return message;
}

Json modifyPowerOrSpeed(const ParameterRecord& rule) {
  Json message = Json::object();
  message["userId"] = 0;
  message["dataType"] = "modifyPowerOrSpeed";
  // The order is fixed here, whereas `startTraining` leaves it to its caller.
  message["data"] = toJson(rule, ParameterOrder::modeStart);
  return message;
}

// The deleted numbers fill `data` and the goal stands beside them in `targetData`. `closeTraining`
// builds the same body under another `dataType`, so a change of shape concerns both.
Json stopTraining(const std::vector<std::int64_t>& deleted, const GoalRecord& goal) {
  Json message = withDataType("stopTraining");
  message["data"] = deletedList(deleted);
  message["targetData"] = toJson(goal);
  return message;
}

Json cancelStopTraining() { return withDataType("cancelStopTraining"); }

Json closeTraining(const std::vector<std::int64_t>& deleted, const GoalRecord& goal) {
  Json message = withDataType("closeTraining");
  message["data"] = deletedList(deleted);
  message["targetData"] = toJson(goal);
  return message;
}

Json closeTrainingCheck() { return withDataType("closeTrainingCheck"); }

Json modifySetting(const SettingsRecord& setting) {
  Json message = withDataType("modifySetting");
  // Goes through the same filter as at the start of a training: settings absent from the stored
  // record are left out here too.
  message["data"] = toJson(setting);
  return message;
}

Json tool() { return withDataType("tool"); }

}  // namespace machine

// ---- readers ------------------------------------------------------------------------------

std::string dataTypeOf(const Json& message) { return textOr(field(message, "dataType"), ""); }

std::optional<StatusInfo> readStatusInfo(const Json& message) {
  if (dataTypeOf(message) != "StatusInfo") return std::nullopt;
  const Json& data = field(message, "data");
  auto rule = LiveSample::fromJson(field(data, "rule"));
  // The link has only made sure that `rule` is an object; one that cannot be read as a sample ends
  // here.
  if (!rule) return std::nullopt;
  StatusInfo info;
  info.rule = *rule;
  // Read from the message itself, not from its `data`. A missing index becomes 0 and cannot be
  // told from a 0 that was sent.
  const auto index = readInteger(field(message, "dataIndex"));
  info.dataIndex = index.value_or(0);
  // Optional, unlike `rule`: if it cannot be read, the status is still returned without it.
  info.rule2 = LiveSample::fromJson(field(data, "rule2"));
  // An alarm field that is not a list says nothing about the alarms: the shown ones stay.
  info.alarm = readAlarmList(field(data, "alarm"));
  return info;
}

std::optional<PlanInfo> readPlanInfo(const Json& message) {
  if (dataTypeOf(message) != "PlanInfo") return std::nullopt;
  const Json& rule = field(field(message, "data"), "rule");
  auto summary = RepetitionSummary::fromJson(rule);
  if (!summary) return std::nullopt;
  // The raw rule goes along with the summary, so fields that the summary does not read stay within
  // reach of the caller.
  return PlanInfo{*summary, rule};
}

std::optional<DeviceStatus> readDeviceStatus(const Json& message) {
  if (dataTypeOf(message) != "DeviceStatus") return std::nullopt;
  // Here the list stands at the top level of the message, not under `data` as in a "StatusInfo".
  // It is also the whole content, so without a list there is nothing to return.
  auto alarms = readAlarmList(field(message, "alarm"));
  if (!alarms) return std::nullopt;
  return DeviceStatus{std::move(*alarms)};
}

std::optional<StartTrainingReply> readStartTrainingReply(const Json& message) {
  if (dataTypeOf(message) != "startTraining") return std::nullopt;
  StartTrainingReply reply;
  const Json& result = field(message, "result");
  // A text result is taken as it is and any other value as its JSON text, so both "1" and the
  // number 1 give "1". A null leaves the default of the reply.
  if (result.is_string()) reply.result = result.get<std::string>();
  else if (!result.is_null()) reply.result = toText(result);
  // Kept beside the number read from it, so that data which came but is not a number can still be
  // looked at.
  reply.rawData = field(message, "data");
  reply.data = readNumber(reply.rawData);
  return reply;
}

std::optional<ResultsReply> readStopTrainingReply(const Json& message) {
  // False: a `result` in this reply is ignored, while the reader for "closeTraining" below takes
  // it over.
  return readResults(message, "stopTraining", false);
}

std::optional<ResultsReply> readCloseTrainingReply(const Json& message) {
  return readResults(message, "closeTraining", true);
}

}  // namespace velmork
