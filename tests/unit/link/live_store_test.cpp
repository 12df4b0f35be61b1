/*
 * Exercises the live store from the outside: its global, realtime and column modules, the
 * listeners told of each mutation, and the LiveSample and PackedSamples types beneath them.
 * Samples are parsed from JSON rules, filed under their repetition number and read back as curves,
 * axis ends or whole samples. Much of it turns on one transition: when a new repetition number
 * appears, the earlier repetitions are packed, and what is drawn from them must not change. Most
 * tests build a module of their own; the fixture gives each global test a new one in a fixed time
 * zone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "link/live_store.hpp"

namespace velmork {
namespace {

LiveSample sample(std::int64_t countPlan, Json isIn, Json isOut, double power = 0, double speed = 0) {
  Json rule = {{"isIn", isIn}, {"isOut", isOut}, {"countPlan", countPlan}, {"realPos", 300}, {"power", power},
               {"speed", speed}, {"pull", 1}, {"pos", 0.5}, {"coast", 0.2}};
  return *LiveSample::fromJson(rule);
}

class GlobalModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock stamps are checked as text in local time, so the zone has to be pinned; tzset
    // makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  GlobalModule global;
};

TEST_F(GlobalModuleTest, SocketLogKeepsThe101stAndTrimsFiftyOnThe102nd) {
  // The log may stand at 101 lines. One more makes 102, the oldest 50 go, and 52 remain, numbered
  // 51 to 102.
  for (int i = 1; i <= 101; ++i) global.addSocketLog(std::to_string(i));
  EXPECT_EQ(global.socketLog().size(), 101u);
  global.addSocketLog("102");
  ASSERT_EQ(global.socketLog().size(), 52u);
  EXPECT_EQ(global.socketLog().front(), "51");
  EXPECT_EQ(global.socketLog().back(), "102");
  // From 52 lines the log climbs to 101 and falls back to 52 over and over, so the bound has to
  // hold wherever in that cycle the loop stops.
  for (int i = 0; i < 1000; ++i) global.addSocketLog("x");
  EXPECT_LE(global.socketLog().size(), 101u);

  global.clearSocketLog({});
  EXPECT_TRUE(global.socketLog().empty());
  global.addSocketLog("first");
  EXPECT_EQ(global.socketLog().size(), 1u);
}

TEST_F(GlobalModuleTest, TimesReadAsClockStampsOrDashes) {
  EXPECT_EQ(global.socketTimeHeart(), "--");
  EXPECT_EQ(global.getSocketTimePlanInfo(), "--");
  EXPECT_EQ(global.getSocketStatus(), "--");

  // This moment is 14:03:09.045 UTC. The parts are written without leading zeros, so 45 ms reads
  // as ".45", and the 7 passed with the call stands before the slash.
  global.socketTime("PlanInfo", 1680703389045, 7);
  EXPECT_EQ(global.getSocketTimePlanInfo(), "7/14:3:9.45");

  global.socketTime("StatusInfo", 1680703389045, 0, false);
  EXPECT_EQ(global.getSocketTimeStatusInfo(), "14:3:9.45");
  EXPECT_EQ(global.getSocketTimeStatusInfoTemp(), "--");
  // The last argument decides whether the second, "Temp" time is recorded as well: the call with
  // false left it at dashes, this one with true fills it.
  global.socketTime("StatusInfo", 1680703390000, 0, true);
  EXPECT_EQ(global.getSocketTimeStatusInfoTemp(), "14:3:10.0");

  global.socketTime("heart", 1680703389045);
  global.socketTime("DeviceStatus", 1680703389045);
  global.socketTime("modifySetting", 1680703389045);
  EXPECT_EQ(global.socketTimeHeart(), "14:3:9.45");
  EXPECT_EQ(global.getSocketTimeDeviceStatus(), "14:3:9.45");
  // Only the kinds the store names keep a time: a flood of new names must not grow it.
  EXPECT_FALSE(global.time("modifySetting").has_value());
  for (int i = 0; i < 1000; ++i) global.socketTime("kind" + std::to_string(i), 1680703389045);
  EXPECT_FALSE(global.time("kind7").has_value());
  global.socketTime("startTraining", 1680703389045);
  global.socketTime("closeTraining", 1680703389045);
  EXPECT_EQ(global.getSocketTimestartTraining(), "14:3:9.45");
  EXPECT_EQ(global.getSocketTimecloseTraining(), "14:3:9.45");
}

TEST_F(GlobalModuleTest, StartFlagNeedsAnOpenConnectionAndAGoodStatus) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"success", true, true},   {"onReload", true, true},   {"onReload", false, false}, {"success", false, false},
      {"onClose", false, false}, {"onError", false, false}, {"--", false, false},
  };
  // The flag needs both halves: "success" or "onReload" as the status, and an open connection.
  // "onReload" while closed is the telling row, since that status can remain after a reconnect
  // that failed.
  for (const auto& [status, open, flag] : cases) {
    global.socketStatus(status, 1000);
    global.setSocketOpen(open);
    EXPECT_EQ(global.getSocketStartFlag(), flag) << status << " open " << open;
  }
  // The time is the one given to socketStatus; setSocketOpen, called after it in each round,
  // leaves it alone.
  EXPECT_EQ(global.time("socket"), 1000);
}

// One row of the axis test: flags and values of a single sample, and the ends expected after it is
// filed in an empty module.
struct AxisCase {
  const char* what;
  Json isIn;
  Json isOut;
  double power, speed, pull, pos, coast;
  AxisEnds expected;
};

TEST(RealtimeModule, AxisEndsGrowByWholeStepsInOneGo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The ends start at power 100 and -100, speed 10 and -10, pull 4, pos 4 and coast 2, and move by
  // whole steps until the value fits: power 187 gives 200, speed -10.5 gives -12, pull 9 gives 10.
  // A value equal to the end, such as speed 10, moves nothing. For 1e300 the end becomes the value
  // itself, where stepping by hundreds would never arrive.
  const AxisCase cases[] = {
      {"concentric power 187", 1, 0, 187, 0, 0, 0, 0, {200, -100, 10, -10, 4, 4, 2}},
      {"eccentric power -260", 0, 2, -260, 0, 0, 0, 0, {100, -300, 10, -10, 4, 4, 2}},
      {"eccentric speed -10.5", 0, 2, 0, -10.5, 0, 0, 0, {100, -100, 10, -12, 4, 4, 2}},
      {"concentric speed 10 stays", 1, 0, 0, 10, 0, 0, 0, {100, -100, 10, -10, 4, 4, 2}},
      {"text flags never grow power or speed", "1", "0", 500, 30, 0, 0, 0, {100, -100, 10, -10, 4, 4, 2}},
      {"pull, pos and coast", 0, 0, 0, 0, 9, 4.5, 2.1, {100, -100, 10, -10, 10, 5, 4}},
      {"wild value", 1, 0, 1e300, 0, 0, 0, 0, {1e300, -100, 10, -10, 4, 4, 2}},
      {"NaN moves nothing", 1, 0, nan, nan, nan, nan, nan, {100, -100, 10, -10, 4, 4, 2}},
      {"infinity moves nothing", 1, 0, inf, inf, inf, inf, inf, {100, -100, 10, -10, 4, 4, 2}},
  };
  for (const auto& c : cases) {
    RealtimeModule realtime;
    LiveSample s = sample(1, c.isIn, c.isOut);
    // The numbers are written into the finished sample, past the JSON reading, so NaN and infinity
    // reach addRealtimeData exactly as the table has them.
    s.power = c.power;
    s.speed = c.speed;
    s.pull = c.pull;
    s.pos = c.pos;
    s.coast = c.coast;
    realtime.addRealtimeData(s);
    const AxisEnds& a = realtime.axes();
    EXPECT_DOUBLE_EQ(a.powerMax, c.expected.powerMax) << c.what;
    EXPECT_DOUBLE_EQ(a.powerMin, c.expected.powerMin) << c.what;
    EXPECT_DOUBLE_EQ(a.speedMax, c.expected.speedMax) << c.what;
    EXPECT_DOUBLE_EQ(a.speedMin, c.expected.speedMin) << c.what;
    EXPECT_DOUBLE_EQ(a.pullMax, c.expected.pullMax) << c.what;
    EXPECT_DOUBLE_EQ(a.posMax, c.expected.posMax) << c.what;
    EXPECT_DOUBLE_EQ(a.coastMax, c.expected.coastMax) << c.what;
  }
}

TEST(RealtimeModule, CurvePairsSplitByPhaseAcceptingTextFlags) {
  RealtimeModule realtime;
  realtime.addRealtimeData(sample(1, 1, 0, 10));
  realtime.addRealtimeData(sample(1, "1", 0, 20));
  realtime.addRealtimeData(sample(1, 0, "2", -30));
  realtime.addRealtimeData(sample(1, 0, 0, 99));  // at rest: skipped
  // Each point is x then y, here position then power, so index 1 of a point is the power given to
  // sample().
  const auto pair = realtime.getCurrentScatter(1, "pos", "power");
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->concentric.size(), 2u);
  EXPECT_EQ(pair->concentric[1][1], 20);
  ASSERT_EQ(pair->eccentric.size(), 1u);
  EXPECT_EQ(pair->eccentric[0][1], -30);

  // An unknown repetition and an unknown field are told apart: the first gives a pair with two
  // empty lists, the second gives no pair at all.
  const auto none = realtime.getCurrentScatter(9, "pos", "power");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->concentric.empty() && none->eccentric.empty());
  EXPECT_FALSE(realtime.getCurrentScatter(1, "pos", "nonsense"));
}

TEST(RealtimeModule, DeletionHidesARepetitionButKeepsItsSamplesUntilItsNumberReturns) {
  RealtimeModule realtime;
  for (int rep = 1; rep <= 3; ++rep) {
    realtime.addRealtimeData(sample(rep, 1, 0, rep));
    realtime.addRealtimeData(sample(rep, 0, 2, -rep));
  }
  // Deletion takes a position counted from 1 in the visible list, not a repetition number. Once 2
  // is gone the list is {1, 3}, so the later call with 3 is past its end and repetition 3 stays.
  realtime.deleteRealtimeData(2);
  realtime.deleteRealtimeData(0);  // outside 1..length: nothing
  realtime.deleteRealtimeData(3);
  EXPECT_EQ(realtime.countPlanList(), (std::vector<std::int64_t>{1, 3}));

  // Each visible repetition gives two series, concentric then eccentric. With 1 and 3 left, series
  // 2 is the concentric curve of repetition 3, whose power is 3.
  const Json series = realtime.scatterContrast("coast", "power", "CON Process", "ECC Process");
  ASSERT_EQ(series.size(), 4u);
  EXPECT_EQ(series[0]["name"], "CON Process");
  EXPECT_EQ(series[0]["color"], "#feba11");
  EXPECT_EQ(series[1]["lineStyle"]["type"], "dotted");
  EXPECT_EQ(series[2]["data"][0][1], 3);

  // This index counts from 0, unlike the position given to deleteRealtimeData, and skips hidden
  // repetitions: index 1 is repetition 3, and index 2 no longer exists.
  const auto third = realtime.getScatterByIndex(1, "coast", "power");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->concentric[0][1], 3);
  EXPECT_FALSE(realtime.getScatterByIndex(2, "coast", "power"));

  // The hidden repetition's samples are still there until its number is seen again.
  ASSERT_TRUE(realtime.samplesOf(2));
  EXPECT_EQ(realtime.samplesOf(2)->size(), 2u);
  // A sample numbered 2 starts that repetition anew: the two old samples are dropped, and the
  // number goes to the end of the list, not back to its former place.
  realtime.addRealtimeData(sample(2, 1, 0, 77));
  EXPECT_EQ(realtime.samplesOf(2)->size(), 1u);
  EXPECT_EQ(realtime.countPlanList(), (std::vector<std::int64_t>{1, 3, 2}));

  realtime.clearRealtimeData();
  EXPECT_TRUE(realtime.scatterContrast("coast", "power", "a", "b").is_null());
  EXPECT_DOUBLE_EQ(realtime.axes().powerMax, 100);
}

TEST(RealtimeModule, AFinishedRepetitionKeepsNoSpareRoom) {
  // A long set at a high rate files hundreds of thousands of samples; a finished repetition's
  // list must not keep the room it grew into, nor the whole samples.
  RealtimeModule realtime;
  for (int rep = 1; rep <= 3; ++rep) {
    // Samples 0 to 399 are concentric and 400 to 999 eccentric. The power equals i, so the last
    // eccentric point must read 999.
    for (int i = 0; i < 1000; ++i) realtime.addRealtimeData(sample(rep, i < 400 ? 1 : 0, i < 400 ? 0 : 2, i));
  }
  for (int rep = 1; rep <= 2; ++rep) {
    ASSERT_TRUE(realtime.samplesOf(rep)) << "repetition " << rep;
    EXPECT_EQ(realtime.samplesOf(rep)->size(), 1000u);
    EXPECT_TRUE(realtime.samplesOf(rep)->packed()) << "repetition " << rep;
  }
  // No later number has arrived to close repetition 3, so it is still in its growing, unpacked
  // form.
  EXPECT_EQ(realtime.samplesOf(3)->size(), 1000u);
  EXPECT_FALSE(realtime.samplesOf(3)->packed());
  const auto first = realtime.getScatterByIndex(0, "coast", "power");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->concentric.size(), 400u);
  EXPECT_EQ(first->eccentric.back()[1], 999);
}

// Plain == would call -0.0 equal to 0.0 and a NaN unequal to itself. Comparing the bits catches a
// lost sign and lets a missing value match.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Every number a finished repetition's curves are drawn from comes back bit for bit, whatever
// decimals it has: what a tapped bar or the comparison draws is what the live curve drew.
TEST(RealtimeModule, AFinishedRepetitionDrawsTheNumbersItWasFiledWith) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each column is one field of the rule with six values, one for each entry of flags below; the
  // two lists have to stay the same length.
  struct Column {
    const char* field;
    std::vector<double> values;  // one per sample; NaN: the field was missing
  };
  const std::vector<Column> columns = {
      {"realPos", {300, 301, -2, 1'000'000, 0, 12}},                    // whole numbers
      {"power", {123.4, -260.5, 0.1, nan, 99999.9, 0}},                 // one decimal, one missing
      {"speed", {0.57, -1.25, 2.5, 0.01, -0.0, 3}},                     // -0 keeps its sign
      {"pull", {20.125, 3.0001, 0.3, 7, 9, 1e-4}},                      // up to four decimals
      {"pos", {1.0 / 3, 0.5, 0.25, 0.75, 1, 0}},                        // no short decimal: kept as is
      {"coast", {0.02, 4.98, 1e300, 0.04, 0.06, 0.08}},                 // beyond whole numbers
      {"energe", {3e9, 12.34, 0.5, 1, 2, 3}},                           // beyond 32 bits
      {"rfd", {nan, nan, nan, nan, nan, nan}},                          // never sent
  };
  // These give three concentric samples, two eccentric and one, {3, 3}, that belongs to neither
  // curve. {1, 2} matches both phases and is drawn as concentric.
  const std::vector<std::pair<Json, Json>> flags = {{1, 0}, {"1", 0}, {0, 2}, {0, "2"}, {3, 3}, {1, 2}};

  RealtimeModule realtime;
  std::vector<LiveSample> filed;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    Json rule = {{"countPlan", 4}, {"isIn", flags[i].first}, {"isOut", flags[i].second}};
    for (const Column& column : columns) {
      // A NaN leaves the key out of the rule, which is how a field the machine did not send looks
      // to fromJson.
      if (!std::isnan(column.values[i])) rule[column.field] = column.values[i];
    }
    filed.push_back(*LiveSample::fromJson(rule));
    realtime.addRealtimeData(filed.back());
  }

  std::vector<std::string> names;
  for (const Column& column : columns) names.push_back(column.field);
  names.push_back("countPlan");
  // The curves of every pair of fields while the repetition is filed, then once it is packed.
  std::vector<CurvePair> live;
  // The curves must be taken now, because filing repetition 5 below packs repetition 4. Nine names
  // give 81 pairs, stored in the order of these two loops.
  for (const auto& x : names) {
    for (const auto& y : names) live.push_back(*realtime.getCurrentScatter(4, x, y));
  }
  const Json liveContrast = realtime.scatterContrast("pos", "power", "CON", "ECC");
  realtime.addRealtimeData(sample(5, 1, 0));
  ASSERT_TRUE(realtime.samplesOf(4)->packed());

  std::size_t next = 0;
  for (const auto& x : names) {
    for (const auto& y : names) {
      // The running index relies on both loops visiting the names in the order used when the live
      // curves were taken.
      const CurvePair& was = live[next++];
      const auto now = realtime.getScatterByIndex(0, x, y);
      ASSERT_TRUE(now);
      ASSERT_EQ(now->concentric.size(), 3u) << x << "/" << y;  // {1,0}, {"1",0}, {1,2}
      ASSERT_EQ(now->eccentric.size(), 2u) << x << "/" << y;
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(sameBits(now->concentric[i][0], was.concentric[i][0]) &&
                    sameBits(now->concentric[i][1], was.concentric[i][1]))
            << x << "/" << y << " concentric " << i;
      }
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(sameBits(now->eccentric[i][0], was.eccentric[i][0]) &&
                    sameBits(now->eccentric[i][1], was.eccentric[i][1]))
            << x << "/" << y << " eccentric " << i;
      }
    }
  }
  // The comparison lists the packed repetition as it listed it while it was filed.
  const Json contrast = realtime.scatterContrast("pos", "power", "CON", "ECC");
  // The first two series belong to repetition 4 and the last two to repetition 5, which did not
  // exist when liveContrast was made; only the first two can be compared.
  ASSERT_EQ(contrast.size(), 4u);
  EXPECT_EQ(contrast[0].dump(), liveContrast[0].dump());
  EXPECT_EQ(contrast[1].dump(), liveContrast[1].dump());

  // Whole samples read back with their phase and numbers; the peaks were never kept.
  const auto stored = realtime.samplesOf(4);
  ASSERT_EQ(stored->size(), filed.size());
  for (std::size_t i = 0; i < filed.size(); ++i) {
    EXPECT_EQ(stored->phase(i), samplePhase(filed[i])) << i;
    EXPECT_EQ((*stored)[i].countPlan, 4);
    for (const auto& name : names) {
      const SampleField field = *sampleFieldByName(name);
      // Read both ways: value() takes one number from the stored form, while the index operator
      // gives back a whole sample.
      EXPECT_TRUE(sameBits(stored->value(i, field), sampleValue(filed[i], field))) << name << " " << i;
      EXPECT_TRUE(sameBits(sampleValue((*stored)[i], field), sampleValue(filed[i], field))) << name << " " << i;
    }
  }
}

TEST(RealtimeModule, ALateSampleOfAFinishedRepetitionJoinsItsSamples) {
  RealtimeModule realtime;
  realtime.addRealtimeData(sample(1, 1, 0, 10.5));
  realtime.addRealtimeData(sample(1, 0, 2, -20.25));
  realtime.addRealtimeData(sample(2, 1, 0, 30));
  ASSERT_TRUE(realtime.samplesOf(1)->packed());
  // Repetition 1 is already packed when this arrives. The sample is added behind the earlier ones
  // and the repetition keeps its place in the list, unlike a deleted number that returns.
  realtime.addRealtimeData(sample(1, 0, 2, -40.125));
  EXPECT_EQ(realtime.countPlanList(), (std::vector<std::int64_t>{1, 2}));
  const auto first = realtime.getScatterByIndex(0, "pos", "power");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->concentric.size(), 1u);
  EXPECT_EQ(first->concentric[0][1], 10.5);
  ASSERT_EQ(first->eccentric.size(), 2u);
  EXPECT_EQ(first->eccentric[0][1], -20.25);
  EXPECT_EQ(first->eccentric[1][1], -40.125);

  // Samples that alternate between the two pack nothing until a new repetition begins.
  realtime.addRealtimeData(sample(2, 1, 0, 31));
  realtime.addRealtimeData(sample(1, 1, 0, 11));
  EXPECT_FALSE(realtime.samplesOf(1)->packed());
  EXPECT_FALSE(realtime.samplesOf(2)->packed());
  // Number 3 is new, so both open repetitions are packed here. Packing only the one filed last
  // would leave the other at full size.
  realtime.addRealtimeData(sample(3, 1, 0, 50));
  EXPECT_TRUE(realtime.samplesOf(1)->packed());
  EXPECT_TRUE(realtime.samplesOf(2)->packed());
  EXPECT_EQ(realtime.getScatterByIndex(0, "pos", "power")->concentric.back()[1], 11);
  EXPECT_EQ(realtime.getScatterByIndex(1, "pos", "power")->concentric,
            (std::vector<std::array<double, 2>>{{0.5, 30}, {0.5, 31}}));
}

TEST(ColumnModule, PowerValuesBecomeNumbersAndDeletionRecordsTheRepetition) {
  ColumnModule column;
  for (int rep = 4; rep <= 6; ++rep) {
    // The powers are given as text, whole numbers, a fraction and "n/a" on purpose: text such as
    // "400" becomes 400.0, and what cannot be read becomes NaN and still holds its place in the
    // list.
    column.addColumnData({{"countPlan", rep}, {"maxPowerIn", std::to_string(rep * 100)}, {"maxPowerOut", rep},
                          {"avgPowerIn", "n/a"}, {"avgPowerOut", 1.5}, {"maxSpeedIn", 1}, {"maxSpeedOut", 2}});
  }
  EXPECT_EQ(column.getMaxPower()["inList"], Json::array({400.0, 500.0, 600.0}));
  EXPECT_TRUE(std::isnan(column.getAvgPower()["inList"][0].get<double>()));

  // The position counts from 1, so this removes the first entry, and its countPlan 4 is what the
  // deleted list records. getCountPlanByIndex counts from 0 and now finds 5 there; past the end it
  // gives null.
  column.deleteColumnData(1);
  column.deleteColumnData(7);  // outside: nothing
  EXPECT_EQ(column.getDeleteCountPlanList(), (std::vector<Json>{4}));
  EXPECT_EQ(column.getCountPlanByIndex(0), 5);
  EXPECT_TRUE(column.getCountPlanByIndex(5).is_null());
  EXPECT_EQ(column.getMaxSpeed()["outList"], Json::array({2, 2}));

  column.clearColumnData();
  EXPECT_TRUE(column.columnDataList().empty());
  EXPECT_TRUE(column.getDeleteCountPlanList().empty());
}

TEST(LiveStore, EveryMutationTellsTheListenersWhichModuleChanged) {
  LiveStore store;
  std::vector<StoreModule> changes;
  std::size_t handle = 0;
  // The handle is declared before the call and captured by reference, because the listener needs
  // the value that onChange returns only after the lambda has been made.
  handle = store.onChange([&](StoreModule module) {
    changes.push_back(module);
    // The listener removes itself while it is being called, which the store has to survive. The
    // fourth mutation still takes effect, as the 130 below shows, but is no longer reported.
    if (changes.size() == 3) store.removeListener(handle);
  });
  store.mutateGlobal([](GlobalModule& g) { g.setRealPos(120); });
  store.mutateRealtime([](RealtimeModule& r) { r.clearRealtimeData(); });
  store.mutateColumn([](ColumnModule& c) { c.clearColumnData(); });
  store.mutateGlobal([](GlobalModule& g) { g.setRealPos(130); });
  EXPECT_EQ(changes, (std::vector<StoreModule>{StoreModule::global, StoreModule::realtime, StoreModule::column}));
  EXPECT_EQ(store.global().realPos(), 130);
}

TEST(LiveSample, ReadsNumbersOrNumericTextAndMarksWhatCannotBeFiled) {
  // A flag sent as text is read as a number, yet isInIsNumber remembers that it was text; the axis
  // ends depend on that difference.
  const auto s = LiveSample::fromJson({{"isIn", "1"}, {"isOut", 0}, {"countPlan", "3"}, {"power", "12.5"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->countPlan, 3);
  EXPECT_EQ(s->isIn, 1);
  EXPECT_FALSE(s->isInIsNumber);
  EXPECT_EQ(s->power, 12.5);
  EXPECT_TRUE(std::isnan(s->speed));
  EXPECT_TRUE(s->moving());
  EXPECT_TRUE(s->countPlanKnown);
  // A fraction, a missing number and one too large for 64 bits all leave the repetition unknown.
  // The sample is still returned with its power, so the caller can use its values without filing
  // it.
  for (const Json& rule : {Json{{"countPlan", 1.5}, {"power", 7}}, Json{{"isIn", 1}, {"power", 7}},
                           Json{{"countPlan", 1e20}, {"power", 7}}}) {
    const auto unfiled = LiveSample::fromJson(rule);
    ASSERT_TRUE(unfiled) << toText(rule);
    EXPECT_FALSE(unfiled->countPlanKnown) << toText(rule);
    EXPECT_EQ(unfiled->power, 7);
  }
  EXPECT_FALSE(LiveSample::fromJson(Json::array()));
  EXPECT_FALSE(LiveSample::fromJson({{"isIn", "0"}, {"isOut", "0"}, {"countPlan", 1}})->moving());
}

// What the machine sends packs into 16 bits a value; a column widens only for the values that need
// it, and one odd value (a -0, a missing field) must not cost its whole column.
TEST(PackedSamples, ShortDecimalsTakeSixteenBitsAndOnlyTheColumnThatNeedsMoreWidens) {
  // Decimals as the frame's text gives them: the double nearest each.
  const auto machineLike = [](int i) {
    LiveSample s;
    s.countPlan = 9;
    s.isIn = i % 2;
    s.isOut = i % 2 == 0 ? 2 : 0;
    s.realPos = 300 + i;
    s.power = (-1234 + 10 * i) / 10.0;
    s.speed = i == 3 ? -0.0 : i / 1000.0;
    s.pull = 20.25;
    s.pos = 0.125;
    s.coast = 2 * i / 100.0;
    s.energe = 5 * i / 10.0;
    s.rfd = i == 5 ? LiveSample::missing : 2000;
    return s;
  };
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(LiveSample&, int);
    std::size_t bytesPerSample;  // 1 for the phase, 2 or 4 or 8 for each of the eight values
  };
  // Two bytes hold up to 32767. At two decimals 400.25 is 40025, so energy takes four bytes and a
  // sample 1 + 14 + 4 = 19. In the last row a single value, at sample 7, makes the whole position
  // column eight bytes wide, 23 a sample.
  const Case cases[] = {
      {"as sent", [](LiveSample&, int) {}, 1 + 8 * 2},
      {"energy past 327.67 at two decimals", [](LiveSample& s, int i) { s.energe = (40025 + 100 * i) / 100.0; }, 1 + 7 * 2 + 4},
      {"power of 35000 W", [](LiveSample& s, int) { s.power = 35000; }, 1 + 7 * 2 + 4},
      {"a position with five decimals", [](LiveSample& s, int i) { s.pos = i == 7 ? 0.12345 : 0.5; }, 1 + 7 * 2 + 8},
  };
  for (const Case& c : cases) {
    std::vector<LiveSample> samples;
    for (int i = 0; i < 100; ++i) {
      samples.push_back(machineLike(i));
      c.change(samples.back(), i);
    }
    const PackedSamples packed(samples);
    // The size is compared exactly: 100 samples as sent take 1700 bytes, so spare capacity counted
    // in heapBytes would fail here too.
    EXPECT_EQ(packed.heapBytes(), samples.size() * c.bytesPerSample) << c.what;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The loop runs from 0 to countPlan, so a field placed after countPlan in the enum would not
      // be covered.
      for (int f = 0; f <= static_cast<int>(SampleField::countPlan); ++f) {
        const auto field = static_cast<SampleField>(f);
        ASSERT_TRUE(sameBits(packed.value(i, field), sampleValue(samples[i], field))) << c.what << " " << i << " " << f;
      }
    }
  }
}

}  // namespace
}  // namespace velmork
