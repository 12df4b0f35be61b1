#pragma once
// `$store`: the console's in-memory state about the machine, in three modules. The link client
// and the screens change it only through the named mutations below; every mutation tells the
// change listeners which module changed, so views can refresh.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "link/live_sample.hpp"

namespace velmork {

enum class StoreModule { global, realtime, column };
using StoreListener = std::function<void(StoreModule)>;

// Milliseconds since the epoch; nothing reads as "--".
using StoreTime = std::optional<std::int64_t>;

class GlobalModule {
 public:
  static constexpr std::int64_t trainingCount = 16;
  static constexpr std::size_t socketLogTrimAbove = 100;
  static constexpr std::size_t socketLogTrimCount = 50;

  struct PlanInfoTime {
    std::int64_t time = 0;
    std::int64_t countPlan = 0;
  };

  // mutations
  void setRealPos(double position);
  void socketStatus(std::string_view status, std::int64_t now);
  // Whether a connection to the controller is open right now. The status text keeps the last
  // event for the diagnostics; this is what starting and ending a set may rely on.
  void setSocketOpen(bool open) { socketOpen_ = open; }
  // "PlanInfo" needs `countPlan`; "StatusInfo" uses `moving`; the other kinds the store keeps
  // (see `keepsTimeOf`) set the time under their own name; any other name is ignored.
  void socketTime(std::string_view dataType, std::int64_t time, std::int64_t countPlan = 0, bool moving = false);
  void addSocketLog(std::string text);
  void clearSocketLog(std::vector<std::string> entries);

  // fields
  double realPos() const { return realPos_; }
  const std::string& getSocketStatus() const { return socketStatus_; }
  // Up only while a connection is open and the last status was "success" or "onReload".
  bool getSocketStartFlag() const;
  bool socketOpen() const { return socketOpen_; }
  // The message kinds (and "heart", "socket") whose last time the store keeps. The controller
  // may send any `dataType`; a field per unknown name would grow without bound.
  static bool keepsTimeOf(std::string_view dataType);
  const std::deque<std::string>& socketLog() const { return socketLog_; }
  StoreTime time(std::string_view dataType) const;  // "heart", "socket", "StatusInfo", ...
  std::optional<PlanInfoTime> planInfoTime() const { return planInfo_; }

  // getters: clock stamps, or "--"
  std::string socketTimeHeart() const;
  std::string socketTimeSocket() const;
  std::string getSocketTimeStatusInfo() const;
  std::string getSocketTimeStatusInfoTemp() const;
  std::string getSocketTimestartTraining() const;
  std::string getSocketTimecloseTraining() const;
  std::string getSocketTimeDeviceStatus() const;
  std::string getSocketTimePlanInfo() const;  // "7/14:3:9.45"

 private:
  std::string stamp(std::string_view dataType) const;

  double realPos_ = 0;
  std::string socketStatus_ = "--";
  bool socketOpen_ = false;
  std::unordered_map<std::string, std::int64_t> times_;
  std::optional<PlanInfoTime> planInfo_;
  std::deque<std::string> socketLog_;
};

// One repetition's curve pair: concentric points, then eccentric points.
struct CurvePair {
  std::vector<std::array<double, 2>> concentric;
  std::vector<std::array<double, 2>> eccentric;
};

struct AxisEnds {
  double powerMax = 100;
  double powerMin = -100;
  double speedMax = 10;
  double speedMin = -10;
  double pullMax = 4;
  double posMax = 4;
  double coastMax = 2;
};

// The samples stored of one repetition: those of the repetition being filed as they came, those
// of a finished one packed. Valid until the next mutation of the realtime module.
class StoredSamples {
 public:
  explicit StoredSamples(const std::vector<LiveSample>& filing) : filing_(&filing) {}
  explicit StoredSamples(const PackedSamples& packed) : packed_(&packed) {}

  std::size_t size() const { return filing_ ? filing_->size() : packed_->size(); }
  double value(std::size_t index, SampleField field) const {
    return filing_ ? sampleValue((*filing_)[index], field) : packed_->value(index, field);
  }
  SamplePhase phase(std::size_t index) const {
    return filing_ ? samplePhase((*filing_)[index]) : packed_->phase(index);
  }
  LiveSample operator[](std::size_t index) const { return filing_ ? (*filing_)[index] : packed_->sample(index); }
  bool packed() const { return packed_ != nullptr; }

 private:
  const std::vector<LiveSample>* filing_ = nullptr;
  const PackedSamples* packed_ = nullptr;
};

class RealtimeModule {
 public:
  // mutations
  void addRealtimeData(const LiveSample& sample);
  void deleteRealtimeData(std::size_t position);  // counted from 1
  void clearRealtimeData();

  // fields
  const std::vector<std::int64_t>& countPlanList() const { return countPlanList_; }
  const AxisEnds& axes() const { return axes_; }
  // Nothing for a repetition never filed.
  std::optional<StoredSamples> samplesOf(std::int64_t countPlan) const;
  static Json inObject();
  static Json outObject();

  // getters; nothing for an unknown field name
  std::optional<CurvePair> getCurrentScatter(std::int64_t countPlan, std::string_view x, std::string_view y) const;
  std::optional<CurvePair> getScatterByIndex(std::size_t index, std::string_view x, std::string_view y) const;
  // Null when no repetition is listed; else two series per listed repetition.
  Json scatterContrast(std::string_view x, std::string_view y, std::string_view inProcessName,
                       std::string_view outProcessName) const;

 private:
  using Repetition = std::variant<std::vector<LiveSample>, PackedSamples>;
  static StoredSamples storedOf(const Repetition& repetition);
  CurvePair curvePair(const StoredSamples& samples, SampleField x, SampleField y) const;
  std::vector<LiveSample>& filingList(std::int64_t countPlan, bool isNew);

  // A long set keeps hundreds of thousands of samples here: only the repetition being filed (and
  // any that took a late sample since it began) is kept whole, listed in `whole_`; the others packed.
  std::unordered_map<std::int64_t, Repetition> realtimeDataList_;
  std::vector<std::int64_t> whole_;
  std::vector<std::int64_t> countPlanList_;
  AxisEnds axes_;
};

class ColumnModule {
 public:
  // mutations
  void addColumnData(Json summary);
  void deleteColumnData(std::size_t position);  // counted from 1
  void clearColumnData();

  // fields
  const std::vector<Json>& columnDataList() const { return columnDataList_; }

  // getters: {inList, outList}
  Json getMaxPower() const;
  Json getMaxSpeed() const;
  Json getAvgPower() const;
  Json getAvgSpeed() const;
  Json getMaxRfd() const;
  Json getCountPlanByIndex(std::size_t index) const;  // null past the end
  const std::vector<Json>& getDeleteCountPlanList() const { return deleteCountPlanList_; }

 private:
  Json pairOf(std::string_view inField, std::string_view outField) const;

  std::vector<Json> columnDataList_;
  std::vector<Json> deleteCountPlanList_;
};

// The store: the three modules and the change listeners. Reading goes through the module
// accessors; writing through the mutation forwarders, which notify.
class LiveStore {
 public:
  const GlobalModule& global() const { return global_; }
  const RealtimeModule& realtime() const { return realtime_; }
  const ColumnModule& column() const { return column_; }

  // Runs `change` on a module, then tells the listeners.
  template <class Change>
  void mutateGlobal(Change&& change) {
    change(global_);
    notify(StoreModule::global);
  }
  template <class Change>
  void mutateRealtime(Change&& change) {
    change(realtime_);
    notify(StoreModule::realtime);
  }
  template <class Change>
  void mutateColumn(Change&& change) {
    change(column_);
    notify(StoreModule::column);
  }

  // Returns a handle for removing the listener.
  std::size_t onChange(StoreListener listener);
  void removeListener(std::size_t handle);

 private:
  void notify(StoreModule module);

  GlobalModule global_;
  RealtimeModule realtime_;
  ColumnModule column_;
  std::map<std::size_t, StoreListener> listeners_;
  std::vector<std::size_t> removedWhileNotifying_;
  bool notifying_ = false;
  std::size_t nextHandle_ = 1;
};

}  // namespace velmork
