/*
 * Turns the service's JSON into typed records and, for settings, back into JSON. A single-record
 * reader first checks what the record cannot do without, then fills the rest through small helpers
 * that turn a wrong type into "absent", so that defaults or empty optionals remain. The list
 * readers share one template that runs such a reader over an array and counts the refusals. No
 * state is kept between calls.
 */
#include "cloud/cloud_records.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"

namespace velmork {
namespace {

std::optional<std::string> text(const Json& object, std::string_view name) {
  const Json& value = field(object, name);
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::string textOr(const Json& object, std::string_view name, std::string fallback = {}) {
  return text(object, name).value_or(std::move(fallback));
}

std::optional<double> number(const Json& object, std::string_view name) { return readNumber(field(object, name)); }

std::optional<std::int64_t> integer(const Json& object, std::string_view name) {
  return readInteger(field(object, name), Rounding::nearest);
}

// Numbers count as flags too: 1 reads as true and 0 as false. A text such as "true" reads as
// absent, which leaves the caller's default in place.
std::optional<bool> boolean(const Json& object, std::string_view name) {
  const Json& value = field(object, name);
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return std::nullopt;
}

// Identifiers may come as text or number, so records hold them as Json instead of converting them.
bool isId(const Json& value) { return value.is_string() || value.is_number(); }

// Entries other than an array of exactly two texts are skipped without a log line:
// [["a","b"],["c"]] gives just the pair a, b.
std::vector<std::pair<std::string, std::string>> readPairs(const Json& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!list.is_array()) return pairs;
  for (const Json& pair : list) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
      pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

// Accepted entries keep their order; refused ones are counted, so a bad list costs one warning
// here rather than one per entry. A value that is no array gives an empty list with no warning, so
// callers cannot tell it from an empty array.
template <typename Record, typename Reader>
std::vector<Record> readList(const Json& list, Reader reader, std::string_view what) {
  std::vector<Record> records;
  if (!list.is_array()) return records;
  std::size_t dropped = 0;
  for (const Json& entry : list) {
    if (auto record = reader(entry)) records.push_back(std::move(*record));
    else ++dropped;
  }
  if (dropped > 0) log::warn("cloud: dropped " + std::to_string(dropped) + " unreadable " + std::string(what));
  return records;
}

}  // namespace

// The pointer leads into `factor` and holds only while that vector is neither changed nor
// destroyed. Null also covers a parameter that readModeRecord() left out for unreadable limits.
const ParameterRecord* ModeRecord::parameter(std::string_view wanted) const {
  for (const auto& [name, record] : factor)
    if (name == wanted) return &record;
  return nullptr;
}

std::optional<ModeRecord> readModeRecord(const Json& value) {
  auto uniqueCode = text(value, "uniqueCode");
  if (!uniqueCode) return std::nullopt;
  ModeRecord mode;
  mode.uniqueCode = *uniqueCode;
  mode.code = field(value, "code");
  mode.name = textOr(value, "name");
  const Json& factor = field(value, "factor");
  if (factor.is_object()) {
    for (auto it = factor.begin(); it != factor.end(); ++it) {
      auto defaultVal = number(it.value(), "defaultVal");
      auto minVal = number(it.value(), "minVal");
      auto maxVal = number(it.value(), "maxVal");
      auto step = number(it.value(), "step");
      // A parameter without its limits cannot be stepped safely: leave it out of the mode.
      if (!defaultVal || !minVal || !maxVal || !step || *step <= 0) {
        log::warn("cloud: mode " + mode.uniqueCode + " has an unreadable parameter " + it.key());
        continue;
      }
      mode.factor.emplace_back(it.key(), ParameterRecord{*defaultVal, *minVal, *maxVal, *step});
    }
  }
  const Json& relation = field(value, "relation");
  const Json& eq = field(relation, "eq");
  if (eq.is_array()) {
    // Members that are not text are left out but the group stays: ["a", 5, "b"] becomes {a, b}.
    // Names are not checked against `factor`, so looking one up with parameter() can give null.
    for (const Json& group : eq) {
      if (!group.is_array()) continue;
      std::vector<std::string> names;
      for (const Json& name : group)
        if (name.is_string()) names.push_back(name.get<std::string>());
      mode.relation.eq.push_back(std::move(names));
    }
  }
  mode.relation.gt = readPairs(field(relation, "gt"));
  mode.relation.lt = readPairs(field(relation, "lt"));
  return mode;
}

std::optional<SettingsRecord> readSettingsRecord(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SettingsRecord settings;
  settings.received = value;
  // An empty optional compares unequal to both texts, so the dereference happens only with a value
  // present. Another unit leaves the default "kg", which toJson() then writes over the received
  // one.
  if (auto unit = text(value, "powerUnit"); unit == "kg" || unit == "lb") settings.powerUnit = *unit;
  if (auto mode = text(value, "sysMode"); mode == "auto" || mode == "fixed") settings.sysMode = *mode;
  if (auto startIn = integer(value, "startIn")) settings.startIn = *startIn;
  if (auto startOut = integer(value, "startOut")) settings.startOut = *startOut;
  if (auto flag = boolean(value, "startPositionFlag")) settings.startPositionFlag = *flag;
  if (auto flag = boolean(value, "inertiaCompensationFlag")) settings.inertiaCompensationFlag = *flag;
  // A level outside 1..3 is ignored: a delivered 4 leaves the default 1.
  if (auto level = integer(value, "inertiaCompensationLevel"); level && *level >= 1 && *level <= 3)
    settings.inertiaCompensationLevel = *level;
  settings.userId = integer(value, "userId");
  return settings;
}

Json SettingsRecord::toJson() const {
  // Works on a copy, so `received` itself stays as it was. Anything but an object is replaced by
  // an empty one, since the writes by key below need an object.
  Json record = received.is_object() ? received : Json::object();
  record["powerUnit"] = powerUnit;
  record["sysMode"] = sysMode;
  record["startIn"] = startIn;
  record["startOut"] = startOut;
  record["startPositionFlag"] = startPositionFlag;
  record["inertiaCompensationFlag"] = inertiaCompensationFlag;
  record["inertiaCompensationLevel"] = inertiaCompensationLevel;
  // Without a readable user id the key is not touched, so whatever `received` holds under it goes
  // out as it came.
  if (userId) record["userId"] = *userId;
  return record;
}

std::optional<UserRecord> readUserRecord(const Json& value) {
  auto userId = integer(value, "userId");
  if (!userId) return std::nullopt;
  UserRecord user;
  user.userId = *userId;
  user.nickname = textOr(value, "nickname");
  user.avatar = textOr(field(value, "fileDynamic"), "Avatar");
  return user;
}

std::optional<PlanGroupRecord> readPlanGroupRecord(const Json& value) {
  const Json& primaryKey = field(value, "primaryKey");
  const Json& planGroupId = field(value, "planGroupId");
  if (!isId(primaryKey) || !isId(planGroupId)) return std::nullopt;
  PlanGroupRecord group;
  group.primaryKey = primaryKey;
  group.planGroupId = planGroupId;
  group.pgName = textOr(value, "pgName");
  group.mode = textOr(value, "mode");
  group.planSchedule = integer(value, "planSchedule");
  group.planAmount = integer(value, "planAmount");
  group.coverPicture = textOr(field(value, "fileDynamic"), "CoverPicture");
  return group;
}

int PlanGroupRecord::progressPercent() const {
  if (!planSchedule || !planAmount || *planAmount <= 0 || *planSchedule <= 0) return 0;
  // Multiplying before dividing keeps the fraction: 3 of 8 gives 300 / 8 = 37, where 3 / 8 first
  // would give 0. 9 of 8 gives 112, which is capped at 100.
  return static_cast<int>(std::min<std::int64_t>(100, *planSchedule * 100 / *planAmount));
}

std::optional<PlanRecord> readPlanRecord(const Json& value) {
  const Json& planId = field(value, "planId");
  if (!isId(planId)) return std::nullopt;
  PlanRecord plan;
  plan.planId = planId;
  // A missing user id becomes 0, while the counts, powers, speeds and ratios below stay optional,
  // so that a missing figure can be told from a real 0.
  plan.userId = integer(value, "userId").value_or(0);
  plan.planType = textOr(value, "planType");
  plan.createTime = textOr(value, "createTime");
  plan.totalCount = integer(value, "totalCount");
  plan.currentCount = integer(value, "currentCount");
  plan.recordFlag = boolean(value, "recordFlag").value_or(false);
  plan.powerIn = number(value, "powerIn");
  plan.powerOut = number(value, "powerOut");
  plan.speedIn = number(value, "speedIn");
  plan.speedOut = number(value, "speedOut");
  plan.elasticRatio = number(value, "elasticRatio");
  plan.resistanceRatio = number(value, "resistanceRatio");
  plan.trainingBeginTime = textOr(value, "trainingBeginTime");
  plan.trainingEndTime = textOr(value, "trainingEndTime");
  plan.received = value;
  return plan;
}

std::optional<StatisticsRow> readStatisticsRow(const Json& value) {
  auto type = text(value, "type");
  if (!type) return std::nullopt;
  // Filled by position, so the order must match the members of StatisticsRow. The value members
  // share the type Json: a swap would still compile and put figures under the wrong name.
  return StatisticsRow{*type,
                       field(value, "targetVal"),
                       field(value, "inVal"),
                       field(value, "outVal"),
                       field(value, "maxVal"),
                       field(value, "avgVal"),
                       field(value, "allVal"),
                       field(value, "finishVal")};
}

std::vector<ModeRecord> readModeList(const Json& list) { return readList<ModeRecord>(list, readModeRecord, "modes"); }
std::vector<PlanGroupRecord> readPlanGroupList(const Json& list) {
  return readList<PlanGroupRecord>(list, readPlanGroupRecord, "plan groups");
}
std::vector<PlanRecord> readPlanList(const Json& list) { return readList<PlanRecord>(list, readPlanRecord, "plans"); }
std::vector<StatisticsRow> readStatisticsRows(const Json& list) {
  return readList<StatisticsRow>(list, readStatisticsRow, "statistics rows");
}

}  // namespace velmork
