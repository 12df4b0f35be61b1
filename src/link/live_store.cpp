/*
 * Applies the changes to the store's three modules and derives from them what the screens show:
 * time stamps, curve points, chart series and lists of peak values. A live sample enters through
 * addRealtimeData, which lists its repetition, gets the list to append to from filingList and
 * grows the axes. Curves are read back through StoredSamples, whether the repetition is whole or
 * packed. LiveStore runs each change first and then calls the listeners in the same call, holding
 * back removals until the round ends. Delete positions count from 1, while the index getters count
 * from 0.
 */
#include "link/live_store.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/time_format.hpp"

namespace velmork {
namespace {

// The smallest whole number of steps from `end` that reaches or passes `value`, computed in one
// go so that a wild value costs the same as a tame one. Non-finite values never move an axis
// (NaN compares false; infinity is ignored so the axis stays drawable); a result that would
// overflow ends at the value itself.
double grownUp(double end, double value, double step) {
  if (!std::isfinite(value) || !(value > end)) return end;
  // Growing 100 in steps of 50 to reach 260 takes ceil(160 / 50) = 4 steps and gives 300; a value
  // exactly on a step ends there.
  const double grown = end + std::ceil((value - end) / step) * step;
  return std::isfinite(grown) ? grown : value;
}

// Mirror of grownUp for a lower end: -100 with the value -260 and step 50 goes down 4 steps to
// -300.
double grownDown(double end, double value, double step) {
  if (!std::isfinite(value) || !(value < end)) return end;
  const double grown = end - std::ceil((end - value) / step) * step;
  return std::isfinite(grown) ? grown : value;
}

// The name and data stay empty here; scatterContrast fills them in for each repetition.
Json seriesTemplate(const char* color, const char* lineType) {
  return Json{{"type", "line"},
              {"name", ""},
              {"data", Json::array()},
              {"symbol", "none"},
              {"smooth", true},
              {"animation", false},
              {"color", color},
              {"label", {{"show", false}}},
              {"lineStyle", {{"type", lineType}}}};
}

// No point is dropped, so a coordinate that was missing in the sample is handed on as NaN.
Json pointsJson(const std::vector<std::array<double, 2>>& points) {
  Json list = Json::array();
  for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
  return list;
}

}  // namespace

// ---------------------------------------------------------------- global

void GlobalModule::setRealPos(double position) { realPos_ = position; }

// Every status change also stamps the "socket" time, even when the text stays the same.
void GlobalModule::socketStatus(std::string_view status, std::int64_t now) {
  socketStatus_ = std::string(status);
  times_["socket"] = now;
}

void GlobalModule::socketTime(std::string_view dataType, std::int64_t time, std::int64_t countPlan, bool moving) {
  // Kept apart from times_ because its stamp also shows the countPlan that came with it.
  if (dataType == "PlanInfo") {
    planInfo_ = PlanInfoTime{time, countPlan};
  } else if (dataType == "StatusInfo") {
    // Moves only with samples in motion, so it holds the time of the last movement while
    // "StatusInfo" follows every sample.
    if (moving) times_["StatusInfoTemp"] = time;
    times_["StatusInfo"] = time;
  } else if (keepsTimeOf(dataType)) {
    times_[std::string(dataType)] = time;
  }
}

// "PlanInfo" gives false here: its time lives in planInfo_, and socketTime handles it before
// asking this list.
bool GlobalModule::keepsTimeOf(std::string_view dataType) {
  static constexpr std::string_view kept[] = {"heart",         "socket",       "StatusInfo",    "StatusInfoTemp",
                                              "startTraining", "closeTraining", "DeviceStatus"};
  return std::find(std::begin(kept), std::end(kept), dataType) != std::end(kept);
}

void GlobalModule::addSocketLog(std::string text) {
  // Trims in blocks before adding: with 101 entries the 50 oldest go, 51 stay and the new one
  // makes 52. The trim count must not exceed the smallest size that passes this test, or the erase
  // would run past the end.
  if (socketLog_.size() > socketLogTrimAbove) {
    socketLog_.erase(socketLog_.begin(), socketLog_.begin() + socketLogTrimCount);
  }
  socketLog_.push_back(std::move(text));
}

// Replaces the log with the given entries, so an empty list empties it. Nothing is trimmed here; a
// longer list shrinks by 50 entries at each later addSocketLog until it is down to the limit.
void GlobalModule::clearSocketLog(std::vector<std::string> entries) {
  socketLog_.assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

bool GlobalModule::getSocketStartFlag() const {
  return socketOpen_ && (socketStatus_ == "success" || socketStatus_ == "onReload");
}

// Nothing is returned for a kind that has not arrived yet and for an unknown name alike; stamp
// shows both as "--".
StoreTime GlobalModule::time(std::string_view dataType) const {
  if (dataType == "PlanInfo") {
    if (!planInfo_) return std::nullopt;
    return planInfo_->time;
  }
  auto found = times_.find(std::string(dataType));
  if (found == times_.end()) return std::nullopt;
  return found->second;
}

std::string GlobalModule::stamp(std::string_view dataType) const {
  const StoreTime t = time(dataType);
  return t ? clockStamp(*t) : "--";
}

std::string GlobalModule::socketTimeHeart() const { return stamp("heart"); }
std::string GlobalModule::socketTimeSocket() const { return stamp("socket"); }
std::string GlobalModule::getSocketTimeStatusInfo() const { return stamp("StatusInfo"); }
std::string GlobalModule::getSocketTimeStatusInfoTemp() const { return stamp("StatusInfoTemp"); }
std::string GlobalModule::getSocketTimestartTraining() const { return stamp("startTraining"); }
std::string GlobalModule::getSocketTimecloseTraining() const { return stamp("closeTraining"); }
std::string GlobalModule::getSocketTimeDeviceStatus() const { return stamp("DeviceStatus"); }

std::string GlobalModule::getSocketTimePlanInfo() const {
  if (!planInfo_) return "--";
  return std::to_string(planInfo_->countPlan) + "/" + clockStamp(planInfo_->time);
}

// ---------------------------------------------------------------- realtime

// The list the next sample of `countPlan` goes to. A new repetition means the others are
// complete: they are packed, which also hands back the room their lists grew into. A late sample
// of a packed one unpacks it until the next new repetition, so samples that alternate between
// two numbers cost no packing each.
std::vector<LiveSample>& RealtimeModule::filingList(std::int64_t countPlan, bool isNew) {
  // Example: repetition 2 packs 1; a late sample of 1 unpacks it, so whole_ holds 2 and 1;
  // repetition 3 then packs both.
  if (isNew) {
    for (const std::int64_t number : whole_) {
      const auto found = realtimeDataList_.find(number);
      // The number being started is passed over, as its old list is thrown away below and packing
      // it would be wasted work.
      if (number == countPlan || found == realtimeDataList_.end()) continue;
      if (const auto* samples = std::get_if<std::vector<LiveSample>>(&found->second)) {
        // The packed copy is complete before the assignment destroys the list that `samples`
        // points to; the pointer must not be used after this.
        found->second = PackedSamples(*samples);
      }
    }
    whole_.clear();
  }
  // An unseen number gets an empty whole list, the variant's first alternative. The reference
  // stays good while other entries are added to the map.
  Repetition& repetition = realtimeDataList_[countPlan];
  if (isNew) {
    repetition = std::vector<LiveSample>{};  // a list left by an earlier deletion of this number starts over
    whole_.push_back(countPlan);
  } else if (const auto* packed = std::get_if<PackedSamples>(&repetition)) {
    // Built in a local list because `packed` points into the variant that the assignment below
    // overwrites.
    std::vector<LiveSample> samples;
    // One place more for the late sample that addRealtimeData appends next.
    samples.reserve(packed->size() + 1);
    for (std::size_t i = 0; i < packed->size(); ++i) samples.push_back(packed->sample(i));
    repetition = std::move(samples);
    // A number is added only when its list turns whole, so whole_ holds it once.
    whole_.push_back(countPlan);
  }
  // Both branches above leave a plain list here; on a packed repetition this get would throw.
  return std::get<std::vector<LiveSample>>(repetition);
}

void RealtimeModule::addRealtimeData(const LiveSample& sample) {
  if (!sample.countPlanKnown) return;  // no repetition to file it under
  const std::int64_t repetition = sample.countPlan;
  // The current repetition is almost always the last one listed.
  const bool listed = (!countPlanList_.empty() && countPlanList_.back() == repetition) ||
                      std::find(countPlanList_.begin(), countPlanList_.end(), repetition) != countPlanList_.end();
  if (!listed) countPlanList_.push_back(repetition);
  // New means absent from countPlanList_, not from the stored data. That is how a repetition that
  // was deleted and then sent again starts with an empty list.
  std::vector<LiveSample>& samples = filingList(repetition, !listed);

  const bool concentric = sample.isInIsNumber && sample.isIn == 1;
  const bool eccentric = sample.isOutIsNumber && sample.isOut == 2;
  // A concentric sample raises only the upper end and an eccentric one lowers only the lower end:
  // concentric power 130 moves 100 to 150. A missing power compares false and moves neither.
  if (concentric && sample.power > axes_.powerMax) {
    axes_.powerMax = grownUp(axes_.powerMax, sample.power, 50);
  } else if (eccentric && sample.power < axes_.powerMin) {
    axes_.powerMin = grownDown(axes_.powerMin, sample.power, 50);
  }
  if (concentric && sample.speed > axes_.speedMax) {
    axes_.speedMax = grownUp(axes_.speedMax, sample.speed, 2);
  } else if (eccentric && sample.speed < axes_.speedMin) {
    axes_.speedMin = grownDown(axes_.speedMin, sample.speed, 2);
  }
  // These three grow with every filed sample, whatever its phase and even when the flags came as
  // text. They have no lower end to move.
  axes_.pullMax = grownUp(axes_.pullMax, sample.pull, 2);
  axes_.posMax = grownUp(axes_.posMax, sample.pos, 1);
  axes_.coastMax = grownUp(axes_.coastMax, sample.coast, 2);

  samples.push_back(sample);
}

// Only takes the repetition off the list: its samples stay stored, samplesOf still finds them and
// the axes keep their size. Position 0 or one past the list's end is ignored.
void RealtimeModule::deleteRealtimeData(std::size_t position) {
  if (position < 1 || position > countPlanList_.size()) return;
  countPlanList_.erase(countPlanList_.begin() + static_cast<std::ptrdiff_t>(position - 1));
}

void RealtimeModule::clearRealtimeData() {
  realtimeDataList_.clear();
  whole_.clear();
  countPlanList_.clear();
  // The axes only ever grow while samples are filed; this is where they return to their starting
  // ends.
  axes_ = AxisEnds{};
}

// Wraps the stored list without copying it, so the result points into the map entry and is lost
// once that entry is packed, unpacked or cleared.
StoredSamples RealtimeModule::storedOf(const Repetition& repetition) {
  if (const auto* packed = std::get_if<PackedSamples>(&repetition)) return StoredSamples(*packed);
  return StoredSamples(std::get<std::vector<LiveSample>>(repetition));
}

std::optional<StoredSamples> RealtimeModule::samplesOf(std::int64_t countPlan) const {
  auto found = realtimeDataList_.find(countPlan);
  if (found == realtimeDataList_.end()) return std::nullopt;
  return storedOf(found->second);
}

Json RealtimeModule::inObject() { return seriesTemplate("#feba11", "solid"); }
Json RealtimeModule::outObject() { return seriesTemplate("#ff7d43", "dotted"); }

CurvePair RealtimeModule::curvePair(const StoredSamples& samples, SampleField x, SampleField y) const {
  CurvePair pair;
  // Either phase may cover the whole repetition, so both lists get room for all samples.
  pair.concentric.reserve(samples.size());
  pair.eccentric.reserve(samples.size());
  // Points keep the order in which the samples were filed; a sample without a phase belongs to
  // neither curve and gives no point.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    switch (samples.phase(i)) {
      case SamplePhase::concentric: pair.concentric.push_back({samples.value(i, x), samples.value(i, y)}); break;
      case SamplePhase::eccentric: pair.eccentric.push_back({samples.value(i, x), samples.value(i, y)}); break;
      case SamplePhase::none: break;
    }
  }
  return pair;
}

std::optional<CurvePair> RealtimeModule::getCurrentScatter(std::int64_t countPlan, std::string_view x,
                                                           std::string_view y) const {
  const auto xField = sampleFieldByName(x);
  const auto yField = sampleFieldByName(y);
  if (!xField || !yField) {
    // When both names are unknown only the first is reported.
    log::warn("store: no live-sample field \"" + std::string(!xField ? x : y) + "\" to plot");
    return std::nullopt;
  }
  const auto samples = samplesOf(countPlan);
  // A repetition without samples gives an empty pair, which callers can tell from the "nothing" of
  // an unknown field name.
  if (!samples) return CurvePair{};
  return curvePair(*samples, *xField, *yField);
}

std::optional<CurvePair> RealtimeModule::getScatterByIndex(std::size_t index, std::string_view x,
                                                           std::string_view y) const {
  // Nothing here can mean an index past the list as well as an unknown field name.
  if (index >= countPlanList_.size()) return std::nullopt;
  return getCurrentScatter(countPlanList_[index], x, y);
}

Json RealtimeModule::scatterContrast(std::string_view x, std::string_view y, std::string_view inProcessName,
                                     std::string_view outProcessName) const {
  // Null rather than an empty array, so callers must check for it before walking the series.
  if (countPlanList_.empty()) return nullptr;
  Json series = Json::array();
  for (const std::int64_t repetition : countPlanList_) {
    const auto pair = getCurrentScatter(repetition, x, y);
    // The field names are the same for every repetition, so a bad one ends the work on the first
    // pass and no partial result is returned.
    if (!pair) return nullptr;
    Json in = inObject();
    in["name"] = std::string(inProcessName);
    in["data"] = pointsJson(pair->concentric);
    Json out = outObject();
    out["name"] = std::string(outProcessName);
    out["data"] = pointsJson(pair->eccentric);
    // The concentric series always goes in before the eccentric one: entries 2n and 2n + 1 belong
    // to the listed repetition n, counted from 0.
    series.push_back(std::move(in));
    series.push_back(std::move(out));
  }
  return series;
}

// ---------------------------------------------------------------- column

void ColumnModule::addColumnData(Json summary) {
  if (!summary.is_object()) {
    log::warn("store: repetition summary is not a record; dropped");
    return;
  }
  // Only these four become numbers, with NaN for a missing or unusable one; the speed and rfd
  // fields stay as they were sent.
  for (const char* name : {"maxPowerIn", "maxPowerOut", "avgPowerIn", "avgPowerOut"}) {
    summary[name] = readNumber(field(summary, name)).value_or(LiveSample::missing);
  }
  columnDataList_.push_back(std::move(summary));
}

void ColumnModule::deleteColumnData(std::size_t position) {
  if (position < 1 || position > columnDataList_.size()) return;
  const auto at = columnDataList_.begin() + static_cast<std::ptrdiff_t>(position - 1);
  // The number must be noted before the erase, which destroys the summary and makes `at` invalid.
  deleteCountPlanList_.push_back(field(*at, "countPlan"));
  columnDataList_.erase(at);
}

void ColumnModule::clearColumnData() {
  columnDataList_.clear();
  // The record of deleted repetitions goes as well, so a new set starts without the old one's
  // deletions.
  deleteCountPlanList_.clear();
}

Json ColumnModule::pairOf(std::string_view inField, std::string_view outField) const {
  Json inList = Json::array();
  Json outList = Json::array();
  // Both lists get one entry per summary, so the same index in each belongs to the same
  // repetition.
  for (const Json& summary : columnDataList_) {
    inList.push_back(field(summary, inField));
    outList.push_back(field(summary, outField));
  }
  return Json{{"inList", std::move(inList)}, {"outList", std::move(outList)}};
}

Json ColumnModule::getMaxPower() const { return pairOf("maxPowerIn", "maxPowerOut"); }
Json ColumnModule::getMaxSpeed() const { return pairOf("maxSpeedIn", "maxSpeedOut"); }
Json ColumnModule::getAvgPower() const { return pairOf("avgPowerIn", "avgPowerOut"); }
Json ColumnModule::getAvgSpeed() const { return pairOf("avgSpeedIn", "avgSpeedOut"); }
Json ColumnModule::getMaxRfd() const { return pairOf("maxRfdIn", "maxRfdOut"); }

Json ColumnModule::getCountPlanByIndex(std::size_t index) const {
  if (index >= columnDataList_.size()) return nullptr;
  return field(columnDataList_[index], "countPlan");
}

// ---------------------------------------------------------------- store

std::size_t LiveStore::onChange(StoreListener listener) {
  // Handles only count up and are not reused, so an old one cannot remove a newer listener. The
  // map is ordered by handle, so listeners are called in the order they were added; one added
  // during a round is still reached in it.
  const std::size_t handle = nextHandle_++;
  listeners_.emplace(handle, std::move(listener));
  return handle;
}

void LiveStore::removeListener(std::size_t handle) {
  // Erasing at once could destroy the very function that is running and the map entry the loop
  // stands on, so the handle is only noted until the round ends.
  if (notifying_) {
    removedWhileNotifying_.push_back(handle);
  } else {
    listeners_.erase(handle);
  }
}

void LiveStore::notify(StoreModule module) {
  if (listeners_.empty()) return;
  // A listener that throws must not leave the store thinking it is still notifying.
  struct NotifyingScope {
    LiveStore& store;
    explicit NotifyingScope(LiveStore& s) : store(s) { store.notifying_ = true; }
    // Runs on a throw too: the exception reaches whoever made the change, which stays applied, and
    // the listeners after the throwing one are not told.
    ~NotifyingScope() {
      store.notifying_ = false;
      for (const std::size_t handle : store.removedWhileNotifying_) store.listeners_.erase(handle);
      store.removedWhileNotifying_.clear();
    }
  } scope(*this);
  for (auto& [handle, listener] : listeners_) {
    // A removed listener is still in the map during the round, so it is skipped here: if listener
    // 1 removes listener 3, listener 3 is not called any more.
    if (!removedWhileNotifying_.empty() &&
        std::find(removedWhileNotifying_.begin(), removedWhileNotifying_.end(), handle) != removedWhileNotifying_.end()) {
      continue;
    }
    listener(module);
  }
}

}  // namespace velmork
