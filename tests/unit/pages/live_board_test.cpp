#include "pages/training/live_board.hpp"

#include <gtest/gtest.h>

#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::ScreenRig;

struct Board : ::testing::Test {
  Board() { rig.texts.setLocale("en"); }
  const Json& gauge(std::string_view side) { return board.view()[std::string(side)]; }
  const Json& arc(int index) { return board.view()["arcs"][static_cast<std::size_t>(index)]; }

  ScreenRig rig;
  LiveBoard board{rig.services, 16};
};

TEST_F(Board, StartsWithTheInitialRecords) {
  EXPECT_EQ(gauge("left"), Json({{"filed", "power"}, {"caption", "Power(W)"}, {"number", "000.0"}, {"fill", 0}}));
  EXPECT_EQ(gauge("right"), Json({{"filed", "pull"}, {"caption", "Strength(kg)"}, {"number", "00.0"}, {"fill", 0}}));
  const std::vector<std::pair<std::string, double>> arcs{{"pos", 4.2},      {"speed", 15},      {"rfd", 150},
                                                         {"energe", 1400}, {"countPlan", 16}, {"coast", 2}};
  for (int i = 0; i < LiveBoard::arcCount; ++i) {
    EXPECT_EQ(board.arc(i).filed, arcs[i].first);
    EXPECT_EQ(board.arc(i).maxData, arcs[i].second);
    EXPECT_EQ(arc(i)["number"], "0");
  }
  EXPECT_EQ(arc(0)["caption"], "Movement(m)");
  EXPECT_EQ(arc(4)["caption"], "Count");  // no unit, no parentheses
  rig.texts.setLocale("zh");
  EXPECT_EQ(gauge("left")["caption"], "功率(W)");
}

// The strength gauge names the unit the machine was given, also after a change in mid-set.
TEST_F(Board, TheStrengthCaptionFollowsTheConsolesUnit) {
  rig.global.powerUnit = "lb";
  EXPECT_EQ(gauge("right")["caption"], "Strength(lb)");
  board.arcbarTap(4);  // the count into the right gauge, strength out to an arc
  EXPECT_EQ(arc(4)["caption"], "Strength(lb)");
  rig.global.powerUnit = "kg";
  EXPECT_EQ(arc(4)["caption"], "Strength(kg)");
}

TEST(BoardNumbers, GaugeNumberIsPaddedToTheScaleDigitsAndNeverCut) {
  struct Case {
    double value, maxData;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{{5.4, 100, "005.4"},
                                         {12.34, 35, "12.3"},
                                         {5, 1400, "005.0"},  // at most three digits are padded
                                         {123.4, 35, "123.4"},
                                         {-5.4, 100, "005.4"},  // signed power shows its size
                                         {1234.56, 100, "1234.6"},
                                         {0.25, 4.2, "0.3"},
                                         {9.96, 100, "010.0"},
                                         {3, 0.5, "3.0"},
                                         {999999.94, 100, "999999.9"},
                                         {1e300, 100, "1e+300"},  // a peer's nonsense stays short
                                         {-2.5e6, 35, "2.5e+06"}}) {
    EXPECT_EQ(LiveBoard::gaugeNumber(c.value, c.maxData), c.shown) << c.value << " on " << c.maxData;
  }
}

TEST(BoardNumbers, FillIsThePeakShareOfTheScaleWithinZeroToOne) {
  struct Case {
    double peak, maxData, fill;
  };
  for (const Case& c : std::vector<Case>{{50, 100, 0.5},
                                         {10, 35, 0.29},
                                         {150, 100, 1},   // above the scale fills completely
                                         {-260, 500, 0.52},  // a negative peak by its size
                                         {-900, 500, 1},
                                         {0, 100, 0},
                                         {5, 0, 1}}) {  // no share of a zero scale: any peak fills
    EXPECT_DOUBLE_EQ(LiveBoard::fillOf(c.peak, c.maxData), c.fill) << c.peak << " on " << c.maxData;
  }
}

TEST_F(Board, UpdateRoundsValuesAndPeaksAndKeepsTheFillWithoutPeak) {
  board.update({{"power", 5.436}, {"powerMax", 61.236}, {"pull", "12.34"}, {"pullMax", 70}, {"energe", 5},
                {"speed", -1.256}, {"speedMax", -7.5}, {"countPlan", 3}});
  EXPECT_EQ(board.left().value, 5.44);
  EXPECT_EQ(board.left().value2, 61.24);
  EXPECT_EQ(gauge("left"), Json({{"filed", "power"}, {"caption", "Power(W)"}, {"number", "005.4"}, {"fill", 0.61}}));
  EXPECT_EQ(gauge("right")["number"], "12.3");  // numeric text counts
  EXPECT_EQ(gauge("right")["fill"], 1);         // 70 of 35
  EXPECT_EQ(arc(1)["number"], "1.26");
  EXPECT_EQ(arc(1)["fill"], 0.5);               // |-7.5| of 15
  EXPECT_EQ(arc(3)["number"], "5");
  EXPECT_EQ(arc(4)["number"], "3");

  // No peak in the record: fills stay; a missing or unusable field keeps its value.
  board.update({{"power", 7}, {"pull", "strong"}});
  EXPECT_EQ(gauge("left")["number"], "007.0");
  EXPECT_EQ(gauge("left")["fill"], 0.61);
  EXPECT_EQ(gauge("right")["number"], "12.3");
  EXPECT_EQ(arc(1)["number"], "1.26");

  board.update(Json::array({1, 2}));  // not a record: nothing changes
  EXPECT_EQ(gauge("left")["number"], "007.0");
}

TEST_F(Board, OnlyAChangeOfWhatIsDrawnCountsAsAChange) {
  board.update({{"power", 5.41}});
  const int afterFirst = rig.changes;
  EXPECT_GT(afterFirst, 0);
  board.update({{"power", 5.43}});  // value changes, the drawn 005.4 does not
  board.update({{"power", 5.41}, {"isIn", 1}});
  EXPECT_EQ(rig.changes, afterFirst);
  board.update({{"power", 5.46}});
  EXPECT_EQ(rig.changes, afterFirst + 1);
  EXPECT_EQ(gauge("left")["number"], "005.5");
  board.update({{"power", -5.44}});  // back below the shown decimal: drawn anew, as a magnitude
  EXPECT_EQ(gauge("left")["number"], "005.4");
  EXPECT_EQ(rig.changes, afterFirst + 2);

  // A record that moved between a gauge and an arc is written the new place's way.
  board.update({{"speed", 3.46}});
  board.arcbarTap(1);
  board.update({{"speed", 3.44}});
  EXPECT_EQ(gauge("right")["number"], "03.4");
  board.update({{"pull", 20.01}});
  EXPECT_EQ(arc(1)["number"], "20.01");
}

TEST_F(Board, ArcTapSwapsTheWholeRecordWithTheRightGauge) {
  board.update({{"pull", 20}, {"pullMax", 28}, {"speed", 3.5}, {"speedMax", 6}});
  board.arcbarTap(1);
  EXPECT_EQ(gauge("right"), Json({{"filed", "speed"}, {"caption", "Speed(m/s)"}, {"number", "03.5"}, {"fill", 0.4}}));
  EXPECT_EQ(arc(1), Json({{"filed", "pull"}, {"caption", "Strength(kg)"}, {"number", "20"}, {"fill", 0.8}}));
  EXPECT_EQ(board.right().maxData, 15);
  EXPECT_EQ(board.arc(1).maxData, 35);
  EXPECT_EQ(gauge("left")["filed"], "power");  // the left gauge always shows power

  board.arcbarTap(6);
  board.arcbarTap(-1);
  EXPECT_EQ(gauge("right")["filed"], "speed");
}

TEST_F(Board, ScalesFollowTheGoalsOfWhateverEachPlaceNowShows) {
  board.update({{"speedMax", 6}, {"pullMax", 120}, {"countPlanMax", 5}});
  board.arcbarTap(1);  // speed into the right gauge, strength into arc 2
  board.applyGoals({{"count", 20}, {"power", 6500}, {"energe", 1650}, {"pull", 240}, {"pos", 50}, {"speed", 12},
                    {"rfd", 10500}, {"coast", 10}});
  EXPECT_EQ(board.left().maxData, 6500);
  EXPECT_EQ(board.right().filed, "speed");
  EXPECT_EQ(board.right().maxData, 12);
  EXPECT_EQ(board.arc(1).filed, "pull");
  EXPECT_EQ(board.arc(1).maxData, 240);
  EXPECT_EQ(board.arc(4).maxData, 20);  // the count takes the goal count
  EXPECT_EQ(gauge("right")["fill"], 0.5);  // the peak as a share of the goal
  EXPECT_EQ(arc(1)["fill"], 0.5);
  EXPECT_EQ(gauge("right")["number"], "00.0");  // padded to the goal's digits

  // A goal the record lacks leaves that scale alone.
  board.applyGoals({{"power", "300"}});
  EXPECT_EQ(board.left().maxData, 300);
  EXPECT_EQ(board.right().maxData, 12);
  EXPECT_EQ(board.arc(5).maxData, 10);
}

}  // namespace
}  // namespace velmork
