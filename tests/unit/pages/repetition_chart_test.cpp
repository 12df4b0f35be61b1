/*
 * Drives a RepetitionChart against a live store and checks the drawing a page ends up with once it
 * has applied the chart's operations. A test files a repetition in the store and then tells the
 * chart, whose update goes through the callback into ChartPage; the assertions read the resulting
 * option tree and the page's counts of messages and rebuilds. A first resend gives the page its
 * full option, and later repetitions and goals arrive as smaller changes. Together the tests fix
 * how category count, visible window, axis top and goal mark follow from the stored values.
 */
#include "pages/training/repetition_chart.hpp"

#include <gtest/gtest.h>

#include "chart_page.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::ChartPage;
using testing::ScreenRig;

struct Repetitions : ::testing::Test {
  // The goal marker's formatter and the view's labels are compared as English text, so the
  // language has to be set before a test reads them.
  Repetitions() { rig.texts.setLocale("en"); }

  // A repetition summary as the training screen files it, then tells the chart.
  void repetition(int number) {
    // A double keeps the fractions of the speeds: repetition 18 gets 18 / 10 = 1.8, where an int
    // would give 1.
    const double n = number;
    rig.store.mutateColumn([&](ColumnModule& column) {
      column.addColumnData({{"countPlan", number}, {"maxPowerIn", 100 + n}, {"maxPowerOut", 50 + n},
                            {"maxSpeedIn", n / 10}, {"maxSpeedOut", n / 20}, {"avgPowerIn", 80 + n},
                            {"avgPowerOut", 40 + n}, {"avgSpeedIn", 1}, {"avgSpeedOut", 2},
                            {"maxRfdIn", 300 + n}, {"maxRfdOut", 200 + n}});
    });
    // The summary has to be in the store before this call. It passes no values, so the chart takes
    // the new pair from the store.
    chart.onRepetition();
  }
  // Series 0 is compared with the store's inList and series 1 with its outList.
  Json drawn(std::size_t series) { return page.option["series"][series]["data"]; }
  Json fromStore(const Json& pair, std::string_view list) { return pair[std::string(list)]; }

  // The order of these members matters: the chart is built from the rig's services and store, and
  // its callback writes to page, so both are declared before it and destroyed after it.
  ScreenRig rig;
  ChartPage page;
  RepetitionChart chart{rig.services, rig.store,
                        [this](std::string_view name, Json ops) {
                          EXPECT_EQ(name, "repetition");
                          page.apply(ops);
                        },
                        "maxPower"};
};

// Sixteen categories are there from the start, and 14 more come as soon as a repetition finds none
// left: the 17th gives 30, the 31st 44 and the 45th 58.
TEST_F(Repetitions, EachRepetitionAddsOneBarPairAndCategoriesGrowByFourteen) {
  chart.resend();
  ASSERT_EQ(page.option["xAxis"]["data"].size(), 16U);
  EXPECT_EQ(page.option["xAxis"]["data"][0], "1");
  struct Step {
    int repetitions, categories, windowStart;
  };
  // The window spans 16 categories and, past 16 repetitions, ends at the newest: with 31 it starts
  // at index 31 - 16 = 15 and ends at 30.
  const std::vector<Step> steps{{16, 16, 0}, {17, 30, 1}, {30, 30, 14}, {31, 44, 15}, {45, 58, 29}};
  int done = 0;
  for (const Step& step : steps) {
    while (done < step.repetitions) {
      // A repetition costs one message even when it also adds categories, so the bar pair, the
      // longer axis and the moved window have to travel together.
      const int messagesBefore = page.messages;
      repetition(++done);
      EXPECT_EQ(page.messages, messagesBefore + 1);
    }
    EXPECT_EQ(chart.categories(), step.categories) << step.repetitions;
    EXPECT_EQ(page.option["xAxis"]["data"].size(), static_cast<std::size_t>(step.categories));
    EXPECT_EQ(page.option["xAxis"]["data"].back(), std::to_string(step.categories));
    EXPECT_EQ(page.option["dataZoom"][0]["startValue"], step.windowStart) << step.repetitions;
    EXPECT_EQ(page.option["dataZoom"][0]["endValue"], step.windowStart + 15);
  }
  EXPECT_EQ(page.rebuilds, 1);  // only the first, asked-for one
  // The bars came in one pair at a time, so comparing the whole lists would reveal a pair lost,
  // doubled or put in the wrong series.
  EXPECT_EQ(drawn(0), fromStore(rig.store.column().getMaxPower(), "inList"));
  EXPECT_EQ(drawn(1), fromStore(rig.store.column().getMaxPower(), "outList"));
}

// A change of indicator and a deletion both alter bars that are already drawn, so appending is not
// enough and the lists are drawn again from the store.
TEST_F(Repetitions, IndicatorChangeAndDeletionRebuildFromTheStore) {
  chart.resend();
  for (int i = 1; i <= 18; ++i) repetition(i);
  // The tops belong to 18 repetitions: average power reaches 80 + 18 = 98 and stays under 100,
  // while RFD reaches 300 + 18 = 318 and takes the top to 375.
  struct Case {
    const char* value;
    double top;
    Json pair;
  };
  const ColumnModule& column = rig.store.column();
  // Tops where the tallest bar fits under the indicator's own (peak power 118 and RFD 318 do not).
  for (const Case& c : std::vector<Case>{{"maxSpeed", 5, column.getMaxSpeed()},
                                         {"avgPower", 100, column.getAvgPower()},
                                         {"avgSpeed", 5, column.getAvgSpeed()},
                                         {"maxRfd", 375, column.getMaxRfd()},
                                         {"maxPower", 150, column.getMaxPower()}}) {
    chart.changeModeColumn(c.value);
    EXPECT_EQ(chart.indicator(), c.value);
    EXPECT_EQ(page.option["yAxis"]["max"], c.top);
    EXPECT_EQ(page.option["yAxis"]["show"], false);
    EXPECT_EQ(drawn(0), c.pair["inList"]) << c.value;
    EXPECT_EQ(drawn(1), c.pair["outList"]) << c.value;
  }
  chart.changeModeColumn("power");  // not an indicator
  EXPECT_EQ(chart.indicator(), "maxPower");

  // Two of the 18 pairs go, which leaves 16 with repetition 2 (102 W) in front. Changing the store
  // does not redraw by itself here, hence the rebuild call below.
  rig.store.mutateColumn([](ColumnModule& c) { c.deleteColumnData(17); });
  rig.store.mutateColumn([](ColumnModule& c) { c.deleteColumnData(1); });
  chart.rebuild();
  EXPECT_EQ(drawn(0).size(), 16U);
  EXPECT_EQ(drawn(0).front(), 102);
  EXPECT_EQ(chart.categories(), 30);  // categories never shrink
  EXPECT_EQ(page.option["dataZoom"][0]["startValue"], 2);  // the newest is still in sight
  repetition(19);
  EXPECT_EQ(drawn(0).back(), 119);
  EXPECT_EQ(drawn(0).size(), 17U);
}

// The goal is a power, so a speed indicator shows no line for it. The goal is still kept: 60 is
// set while a speed is shown and appears once avgPower is chosen.
TEST_F(Repetitions, TheStandardLineShowsThePowerGoalOnThePowerIndicatorsOnly) {
  chart.resend();
  EXPECT_FALSE(chart.standardLine());
  EXPECT_TRUE(page.option["series"][0]["markLine"]["data"].empty());
  for (int n = 1; n <= 3; ++n) repetition(n * 20);  // 120, 140, 160 W

  // With 160 W as the tallest bar, the bars alone need a top of 200. The goal of 300 is higher,
  // but not more than twice as high, so it is a line at its own value and the top becomes 300 + 20
  // = 320.
  chart.setPowerGoal(300);
  EXPECT_EQ(chart.standardLine(), 300);
  EXPECT_FALSE(chart.goalMarker());
  EXPECT_EQ(page.option["series"][0]["markLine"]["data"][0]["yAxis"], 300);
  EXPECT_EQ(page.option["series"][0]["markLine"]["lineStyle"]["color"], "#feb912");
  EXPECT_EQ(page.option["yAxis"]["max"], 320);  // above the top: the top makes room

  chart.changeModeColumn("maxSpeed");
  EXPECT_TRUE(page.option["series"][0]["markLine"]["data"].empty());
  EXPECT_EQ(page.option["yAxis"]["max"], 7.5);  // peak speeds up to 6 m/s

  chart.setPowerGoal(60);
  chart.changeModeColumn("avgPower");
  EXPECT_EQ(page.option["series"][0]["markLine"]["data"][0]["yAxis"], 60);
  EXPECT_EQ(page.option["yAxis"]["max"], 150);  // under the top: the top stays

  chart.setPowerGoal(std::nullopt);
  EXPECT_TRUE(page.option["series"][0]["markLine"]["data"].empty());
}

// Whether 6500 is drawn depends on what was submitted before, not on the number: 6500, 6500, 250,
// 6500 gives no line, no line, 250, 6500. The chart therefore has to remember that a different
// goal has come in.
TEST_F(Repetitions, AGoalFormSubmittedForItsCountDrawsNoLineAndLeavesTheBarsTheirHeight) {
  chart.resend();
  repetition(50);  // 150 W
  const int rebuilds = page.rebuilds;
  chart.setPowerGoal(6500);  // the default every form carries
  EXPECT_FALSE(chart.standardLine());
  EXPECT_TRUE(page.option["series"][0]["markLine"]["data"].empty());
  EXPECT_EQ(page.option["yAxis"]["max"], 150);
  chart.setPowerGoal(6500);
  EXPECT_FALSE(chart.standardLine());

  // Once the member changed it, every submitted goal is theirs, the default too.
  chart.setPowerGoal(250);
  EXPECT_EQ(chart.standardLine(), 250);
  chart.setPowerGoal(6500);
  EXPECT_EQ(chart.standardLine(), 6500);
  EXPECT_EQ(page.rebuilds, rebuilds) << "a goal changes the mark and the top, not the bars";
}

// On an axis reaching 720, a bar of 150 W would fill about a fifth of the height. A goal that far
// up is marked on the top edge instead, and the label carries its true value.
TEST_F(Repetitions, AGoalFarAboveTheBarsIsAMarkerOnTheTopEdgeOfAnAxisFittedToTheBars) {
  chart.resend();
  chart.setPowerGoal(700);
  // No bar yet: the indicator's own top, the goal marked on it.
  EXPECT_TRUE(chart.goalMarker());
  EXPECT_EQ(page.option["yAxis"]["max"], 100);
  Json mark = page.option["series"][0]["markLine"]["data"][0];
  EXPECT_EQ(mark["yAxis"], 100);
  EXPECT_EQ(mark["label"]["show"], true);
  EXPECT_NE(mark["label"]["formatter"].get<std::string>().find("Standard Line 700"), std::string::npos);

  struct Step {
    int n;  // a repetition of 100 + n W
    double top;
    bool marker;
    double markAt;
  };
  // 700 is far above 150 and 300 (more than twice); 400 brings it near: a line at 700, top 720.
  const std::vector<Step> steps{{50, 150, true, 150}, {200, 300, true, 300}, {300, 720, false, 700}};
  // The goal is not set again inside the loop, so a repetition alone has to settle anew whether
  // the goal is a marker or a line.
  for (const Step& step : steps) {
    repetition(step.n);
    EXPECT_EQ(chart.goalMarker(), step.marker) << step.n;
    EXPECT_EQ(page.option["yAxis"]["max"], step.top) << step.n;
    EXPECT_EQ(page.option["series"][0]["markLine"]["data"][0]["yAxis"], step.markAt) << step.n;
    EXPECT_EQ(page.option["series"][0]["data"].size(), page.option["series"][1]["data"].size());
  }
  EXPECT_EQ(page.option["series"][0]["markLine"]["data"][0]["label"]["show"], false);
}

// The top starts at the indicator's own value and rises by half of it until the tallest bar fits.
// Power goes 100, 150, 200, so 164.75 ends at 200; speed goes 5, 7.5, so 6.1 ends at 7.5.
TEST_F(Repetitions, TheAxisTopGrowsInHalfStepsUntilTheTallestBarFits) {
  chart.resend();
  struct Case {
    const char* indicator;
    double tallest;
    std::optional<double> goal;
    double top;
  };
  // For the goal of 230, goal + 20 equals the next half step, 250. The goal of 300 with its top of
  // 320 in the standard line test is what tells the two rules apart.
  const std::vector<Case> cases{
      {"maxPower", 100, std::nullopt, 100},  // a bar at the top fits
      {"maxPower", 100.5, std::nullopt, 150},
      {"maxPower", 164.75, std::nullopt, 200},
      {"maxPower", 164.75, 180, 200},  // the goal under the grown top leaves it
      {"maxPower", 164.75, 230, 250},  // above it: goal + 20
      {"avgSpeed", 1.2, std::nullopt, 5},
      {"maxSpeed", 6.1, std::nullopt, 7.5},
      {"maxRfd", 1020, std::nullopt, 1050},
  };
  for (const Case& c : cases) {
    // Clearing first leaves a single repetition, so a taller bar from an earlier case cannot hold
    // the top up.
    rig.store.mutateColumn([](ColumnModule& column) { column.clearColumnData(); });
    rig.store.mutateColumn([&](ColumnModule& column) {
      // The tall value sits in the in list for maxPower and avgSpeed and in the out list for
      // maxSpeed and maxRfd, so the top has to consider both series.
      column.addColumnData({{"countPlan", 1}, {"maxPowerIn", c.tallest}, {"maxPowerOut", 1}, {"avgSpeedIn", c.tallest},
                            {"avgSpeedOut", 0.5}, {"maxSpeedIn", 1}, {"maxSpeedOut", c.tallest},
                            {"maxRfdIn", 1}, {"maxRfdOut", c.tallest}});
    });
    // The store changed without onRepetition, so these two calls have to bring the top up to date,
    // even where the indicator is the same as in the case before.
    chart.setPowerGoal(c.goal);
    chart.changeModeColumn(c.indicator);
    EXPECT_EQ(page.option["yAxis"]["max"], c.top) << c.indicator << " " << c.tallest;
  }

  // Live: a repetition taller than the top raises it with its bars, once.
  rig.store.mutateColumn([](ColumnModule& column) { column.clearColumnData(); });
  chart.setPowerGoal(std::nullopt);
  chart.changeModeColumn("maxPower");
  EXPECT_EQ(page.option["yAxis"]["max"], 100);
  repetition(1);  // 101
  EXPECT_EQ(page.option["yAxis"]["max"], 150);
  const int rebuilds = page.rebuilds;
  repetition(60);  // 160
  EXPECT_EQ(page.option["yAxis"]["max"], 200);
  EXPECT_EQ(page.rebuilds, rebuilds) << "a bar pair and the new top, no rebuild";
}

TEST_F(Repetitions, ViewAndStyle) {
  const Json& view = chart.view();
  EXPECT_EQ(view["indicator"], "maxPower");
  EXPECT_EQ(view["label"], "Peak Power(W)");
  EXPECT_EQ(view["legend"], Json({{"standardLine", "Standard Line"}, {"con", "CON"}, {"ecc", "ECC"}}));
  ASSERT_EQ(view["list"].size(), 5U);
  EXPECT_EQ(view["list"][4], Json({{"value", "maxRfd"}, {"label", "Peak RFD(N/S)"}}));
  rig.texts.setLocale("zh");
  EXPECT_EQ(chart.view()["label"], "峰值功率(W)");

  const Json option = chart.chartOption();
  EXPECT_EQ(option["series"][0]["barWidth"], 19);
  EXPECT_EQ(option["series"][0]["itemStyle"]["color"]["colorStops"][0]["color"], "#ff7f41");
  EXPECT_EQ(option["series"][0]["itemStyle"]["color"]["colorStops"][1]["color"], "#feb912");
  EXPECT_EQ(option["series"][1]["itemStyle"]["color"], "#999999");
  EXPECT_EQ(option["series"][1]["label"]["position"], "top");
  EXPECT_EQ(option["xAxis"]["axisLabel"]["fontSize"], 13);
  EXPECT_EQ(option["animation"], false);

  // A null callback will do because just the indicator is read. A starting indicator outside the
  // list falls back to maxPower, and a listed one is taken as given.
  RepetitionChart unknown(rig.services, rig.store, nullptr, "weight");
  EXPECT_EQ(unknown.indicator(), "maxPower");
  RepetitionChart test(rig.services, rig.store, nullptr, "maxSpeed");
  EXPECT_EQ(test.indicator(), "maxSpeed");
}

}  // namespace
}  // namespace velmork
