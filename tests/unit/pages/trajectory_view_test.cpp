#include "pages/training/trajectory_view.hpp"

#include <gtest/gtest.h>

#include "chart_page.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::ChartPage;
using testing::pointsOf;
using testing::ScreenRig;

enum Phase { con, ecc, still };

struct Trajectory : ::testing::Test {
  // This body runs after the view member is built, so the English names on the chart depend on the
  // view reading the texts when it draws, not at construction.
  Trajectory() { rig.texts.setLocale("en"); }

  // Files a moving sample in the store the way the training screen does, then tells the view.
  void sample(std::int64_t repetition, Phase phase, double pos, double power, bool shown = true, double speed = 0.5) {
    // coast is half of pos and pull is constant, so a change of axis gives points that are easy to
    // foretell: pos 0.1 becomes coast 0.05, and the pull curve lies at 3.
    Json rule{{"countPlan", repetition}, {"isIn", phase == con ? 1 : 0}, {"isOut", phase == ecc ? 2 : 0},
              {"pos", pos},           {"power", power},                {"speed", speed},
              {"pull", 3},            {"coast", pos / 2}};
    if (phase == still) rule["isIn"] = 3;  // moving, but neither phase: no point
    // The store must have the sample before the view hears of it, because the view takes its
    // points from the store. The parsed sample is dereferenced unchecked, so the rule above has to
    // stay acceptable to fromJson.
    rig.store.mutateRealtime([&](RealtimeModule& realtime) { realtime.addRealtimeData(*LiveSample::fromJson(rule)); });
    view.onMovingSample(repetition, shown);
  }
  // Reads the store with the view's current axes, so the comparison still holds after an axis
  // change. The repetition must be stored, and the concentric curve comes first, as in the chart's
  // series.
  Json expectedCurves(std::int64_t repetition) {
    const auto pair = rig.store.realtime().getCurrentScatter(repetition, view.modeX(), view.modeY());
    return Json::array({pointsOf(pair->concentric), pointsOf(pair->eccentric)});
  }
  Json drawnCurves() {
    Json curves = Json::array();
    for (const Json& series : page.option["series"]) curves.push_back(series["data"]);
    return curves;
  }

  // The order of these members matters: the view refers to the rig and its callback writes to the
  // page, so it is built last and destroyed first.
  ScreenRig rig;
  ChartPage page;
  TrajectoryView view{rig.services, rig.store, [this](std::string_view chart, Json ops) {
                        EXPECT_EQ(chart, "trajectory");
                        page.apply(ops);
                      }};
};

TEST_F(Trajectory, LiveCurvesGrowByNewPointsAndEqualTheRepetitionsPoints) {
  // Each repetition pulls harder (a new repetition's first sample widens the power axis).
  const std::vector<std::pair<Phase, double>> moves{{con, 95}, {con, 60}, {still, 0}, {con, 90},
                                                    {ecc, -40}, {ecc, -80}, {con, 20}};
  for (std::int64_t repetition = 1; repetition <= 3; ++repetition) {
    for (std::size_t i = 0; i < moves.size(); ++i) {
      const int rebuildsBefore = page.rebuilds;
      // The first samples carry 135, 175 and 215. Since 95 is the largest entry in the list, no
      // later sample of a repetition exceeds its first one.
      sample(repetition, moves[i].first, 0.1 * static_cast<double>(i), moves[i].second + 40.0 * static_cast<double>(repetition));
      // Compared after each sample, so a lost or doubled point shows up at the sample that caused
      // it. The still sample must leave both curves as they were.
      EXPECT_EQ(drawnCurves(), expectedCurves(repetition)) << "repetition " << repetition << " sample " << i;
      EXPECT_EQ(page.option["yAxis"]["max"], view.rangeY().max) << "repetition " << repetition << " sample " << i;
      // Only the set's first sample sends the whole chart; a new repetition's first sample replaces
      // both curves' data, the others carry at most their own point.
      EXPECT_EQ(page.rebuilds - rebuildsBefore, repetition == 1 && i == 0 ? 1 : 0);
      if (i > 0) {
        EXPECT_LE(page.lastAppended, 1U);
      }
      // Cleared by hand so that a sample which appends nothing is not judged by the count of an
      // earlier one.
      page.lastAppended = 0;
    }
  }
  const auto series = page.option["series"];
  ASSERT_EQ(series.size(), 2U);
  EXPECT_EQ(series[0]["color"], "#feba11");
  EXPECT_EQ(series[0]["lineStyle"]["type"], "solid");
  EXPECT_EQ(series[1]["color"], "#ff7d43");
  EXPECT_EQ(series[1]["lineStyle"]["type"], "dotted");
  EXPECT_EQ(series[0]["name"], "Process");
  EXPECT_EQ(page.option["animation"], false);
  EXPECT_TRUE(page.unknown.empty());
}

TEST_F(Trajectory, AxesFollowTheStoreAsItWidensThem) {
  sample(1, con, 0.5, 50);
  EXPECT_EQ(page.option["yAxis"]["max"], 100);
  // The limits move in whole steps past the data: 130 takes the maximum from 100 to 150, and -260
  // takes the minimum to -300.
  sample(1, con, 0.8, 130);
  EXPECT_EQ(page.option["yAxis"]["max"], 150);
  // One sample widens both axes here, 4.3 on x and -260 on y, and the maximum of 150 reached
  // before is kept.
  sample(1, ecc, 4.3, -260);
  EXPECT_EQ(page.option["yAxis"]["min"], -300);
  EXPECT_EQ(page.option["xAxis"]["min"], 0);
  EXPECT_EQ(page.option["xAxis"]["max"], 5);
  // The view's own range has to agree with what the page was sent. The extra parentheses keep the
  // comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((view.rangeY()), (TrajectoryView::Range{-300, 150}));
}

TEST_F(Trajectory, HiddenViewIsEmptiedByANewRepetitionAndFilledWhenShownAgain) {
  sample(1, con, 0.1, 10);
  sample(1, con, 0.2, 20, false);
  EXPECT_EQ(drawnCurves(), Json::array({Json::array({{0.1, 10}}), Json::array()}));  // hidden: not refreshed
  // A new repetition clears the curves even while hidden, so the old repetition cannot be taken
  // for the new one when the view comes back.
  sample(2, con, 0.3, 30, false);
  EXPECT_EQ(drawnCurves(), Json::array({Json::array(), Json::array()}));
  sample(2, ecc, 0.2, -30, false);
  // The first shown sample has to bring the points filed while hidden as well: one concentric, and
  // -30 next to its own -20 on the eccentric curve.
  sample(2, ecc, 0.1, -20, true);
  EXPECT_EQ(drawnCurves(), expectedCurves(2));
  EXPECT_EQ(drawnCurves()[1].size(), 2U);
}

TEST_F(Trajectory, TapOnABarShowsThatRepetitionAlsoWhileHidden) {
  sample(1, con, 0.1, 11);
  sample(1, ecc, 0.2, -11);
  sample(2, con, 0.1, 22, false);
  sample(3, con, 0.1, 33, false);
  rig.store.mutateRealtime([](RealtimeModule& realtime) { realtime.deleteRealtimeData(2); });

  // Positions count from 0 through the repetitions still stored. With 2 deleted the list is 1, 3,
  // so position 1 means repetition 3 and positions 2 and -1 lie outside it.
  view.showRepetition(1);  // position 1 is now repetition 3
  EXPECT_EQ(drawnCurves(), expectedCurves(3));
  const Json shown = drawnCurves();
  view.showRepetition(2);  // past the list
  view.showRepetition(-1);
  EXPECT_EQ(drawnCurves(), shown);

  // The next sample of the live repetition takes the curves back, both of them.
  view.showRepetition(0);
  // Repetition 3 has no eccentric point, so a curve left over from repetition 1 would show here as
  // a stray -11.
  sample(3, con, 0.2, 34);
  EXPECT_EQ(drawnCurves(), expectedCurves(3));
}

TEST_F(Trajectory, CompareShowsEveryRepetitionUntilTheNextMovingSample) {
  view.scatterContrast();  // nothing stored: nothing changes
  EXPECT_FALSE(view.comparing());
  EXPECT_EQ(page.messages, 0);

  for (std::int64_t repetition = 1; repetition <= 3; ++repetition) {
    sample(repetition, con, 0.1, 10.0 * static_cast<double>(repetition));
    sample(repetition, ecc, 0.2, -10.0 * static_cast<double>(repetition));
  }
  // Reset so that the check below counts just the change reported by starting the comparison.
  rig.changes = 0;
  view.scatterContrast();
  EXPECT_TRUE(view.comparing());
  EXPECT_TRUE(view.view()["comparing"]);
  EXPECT_GT(rig.changes, 0);
  // Three repetitions with two curves each, in repetition order: even places are concentric, odd
  // ones eccentric.
  ASSERT_EQ(page.seriesCount(), 6U);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(page.option["series"][i]["type"], "line");
    EXPECT_EQ(page.option["series"][i]["name"], "Process");
    EXPECT_EQ(page.option["series"][i]["color"], i % 2 == 0 ? "#feba11" : "#ff7d43");
  }
  // Place 4 is the concentric curve of repetition 3, whose one point has power 10 * 3 = 30.
  EXPECT_EQ(page.option["series"][4]["data"], Json::array({Json::array({0.1, 30})}));

  // An axis change while comparing rebuilds the comparison on the new axis.
  view.changeModeX("coast");
  ASSERT_EQ(page.seriesCount(), 6U);
  EXPECT_EQ(page.option["series"][4]["data"], Json::array({Json::array({0.05, 30})}));

  sample(3, con, 0.3, 35);
  EXPECT_FALSE(view.comparing());
  // The four extra series must be gone from the page, not merely left without data.
  EXPECT_EQ(page.seriesCount(), 2U);
  EXPECT_EQ(drawnCurves(), expectedCurves(3));
}

TEST_F(Trajectory, EachComparedCurveSaysWhichRepetitionAndPhaseItIsAndTheTooltipStaysOnTheChart) {
  for (std::int64_t repetition = 1; repetition <= 3; ++repetition) {
    sample(repetition, con, 0.2, 50);
    sample(repetition, ecc, 0.1, -30);
  }
  // A live curve is labelled with its phase alone; the repetition number is added for a
  // comparison.
  EXPECT_EQ(page.option["series"][0]["curve"], "CON");
  EXPECT_EQ(page.option["series"][1]["curve"], "ECC");
  view.scatterContrast();
  ASSERT_EQ(page.option["series"].size(), 6U);
  std::vector<std::string> curves;
  for (const Json& series : page.option["series"]) {
    EXPECT_EQ(series["name"], "Process");  // the curves' own name stays
    curves.push_back(series["curve"]);
  }
  EXPECT_EQ(curves, (std::vector<std::string>{"Rep. 1 CON", "Rep. 1 ECC", "Rep. 2 CON", "Rep. 2 ECC", "Rep. 3 CON",
                                              "Rep. 3 ECC"}));
  rig.texts.setLocale("zh");
  // Asking again while comparing draws the comparison anew, which is how the new language reaches
  // the labels. Place 3 is repetition 2, eccentric.
  view.scatterContrast();
  EXPECT_EQ(page.option["series"][3]["curve"], "第2次 离心");

  const Json& tooltip = page.option["tooltip"];
  EXPECT_EQ(tooltip["confine"], true);
  // The pointer's axis labels: white text on the accent, not the axis colour's white box.
  EXPECT_EQ(tooltip["axisPointer"]["label"]["color"], "#ffffff");
  EXPECT_NE(tooltip["axisPointer"]["label"]["backgroundColor"], "#ffffff");
  EXPECT_GE(tooltip["axisPointer"]["label"]["fontSize"].get<int>(), 24);
  EXPECT_GE(page.option["xAxis"]["axisLabel"]["fontSize"].get<int>(), 24);
  EXPECT_GE(page.option["yAxis"]["axisLabel"]["fontSize"].get<int>(), 24);
}

TEST_F(Trajectory, AxisChangeRereadsTheRangeAndRecomputesTheCurrentRepetition) {
  view.changeModeY("speed");  // before any repetition: the axis only
  // No sample has been stored yet, so the speed axis shows its starting range and the curves stay
  // empty.
  EXPECT_EQ(page.option["yAxis"]["min"], -10);
  EXPECT_TRUE(drawnCurves()[0].empty());

  sample(1, con, 0.1, 10, true, 12.5);
  EXPECT_EQ(page.option["yAxis"]["max"], 14);
  // The stored repetition is drawn again from the same sample: its y value changes from speed 12.5
  // to pull 3, and the axis takes the range of pull, 0 to 4.
  view.changeModeY("pull");
  EXPECT_EQ(drawnCurves(), expectedCurves(1));
  EXPECT_EQ(drawnCurves()[0][0][1], 3);
  EXPECT_EQ(page.option["yAxis"]["min"], 0);
  EXPECT_EQ(page.option["yAxis"]["max"], 4);

  view.changeModeY("rfd");  // not a choice of this axis
  // Each axis has its own choices: power is one for y but not for x, so this call leaves pos in
  // place.
  view.changeModeX("power");
  EXPECT_EQ(view.modeY(), "pull");
  EXPECT_EQ(view.modeX(), "pos");

  EXPECT_EQ(view.view()["yLabel"], "Strength(Kg)");
  // Only the setting changes here and the view is not told, so the label has to be made from the
  // current unit each time view() is called.
  rig.global.powerUnit = "lb";  // the unit the machine is given
  EXPECT_EQ(view.view()["yLabel"], "Strength(lb)");
  EXPECT_EQ(view.view()["yList"][2]["label"], "Strength(lb)");
  rig.global.powerUnit = "kg";
  EXPECT_EQ(view.view()["xLabel"], "Movement(m)");
  EXPECT_EQ(view.view()["yList"].size(), 3U);
  EXPECT_EQ(view.view()["xList"][1], Json({{"value", "coast"}, {"label", "Time(s)"}}));
  EXPECT_EQ(view.view()["compareText"], "Track Compare");
}

TEST_F(Trajectory, AViewOrPageThatComesLateGetsTheWholeChart) {
  sample(1, con, 0.1, 10);
  sample(1, con, 0.2, 20);
  ChartPage fresh;
  TrajectoryView late(rig.services, rig.store, [&](std::string_view, Json ops) { fresh.apply(ops); });
  // The store already holds two points of repetition 1. Sending just the newest would leave this
  // page without the first.
  late.onMovingSample(1, true);  // a view that never saw repetition 1 draws it whole
  EXPECT_EQ(fresh.option["series"][0]["data"].size(), 2U);

  ChartPage reloaded;  // a page that asks again after a reload
  TrajectoryView again(rig.services, rig.store, [&](std::string_view, Json ops) { reloaded.apply(ops); });
  // resend needs no sample: the whole chart, axes and tooltip included, is rebuilt from what the
  // store holds.
  again.resend();
  EXPECT_EQ(reloaded.seriesCount(), 2U);
  EXPECT_EQ(reloaded.option["yAxis"]["max"], 100);
  EXPECT_EQ(reloaded.option["tooltip"]["axisPointer"]["type"], "cross");
}

}  // namespace
}  // namespace velmork
