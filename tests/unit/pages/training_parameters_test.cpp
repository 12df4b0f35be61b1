/*
 * Checks how a mode's JSON becomes the training screen's parameter boxes and how one edit spreads
 * to the others. Each test builds a mode with the small builders, constructs TrainingParameters
 * from it and an optional plan, changes something, and reads back the stored value, the view or
 * the machine record. Nothing here waits or runs a loop: an edit's effect must be there when the
 * call returns.
 */
#include <gtest/gtest.h>

#include "core/local_state.hpp"
#include "core/text_catalogue.hpp"
#include "pages/training/training_parameters.hpp"

namespace velmork {
namespace {

// With just a default given, the box runs from 0 to 100 in steps of 1.
Json param(double value, double step = 1, double minVal = 0, double maxVal = 100) {
  return Json{{"defaultVal", value}, {"minVal", minVal}, {"maxVal", maxVal}, {"step", step}};
}

// The numeric code is 7 whatever the text code, and the plan test expects that 7 back in the
// machine record.
Json mode(const char* code, Json factor, Json relation = Json::object()) {
  return Json{{"uniqueCode", code}, {"code", 7}, {"name", code}, {"factor", std::move(factor)},
              {"relation", std::move(relation)}};
}

// The result of find is not checked, so the name must be one find knows. A parameter the mode
// lacks still has an entry, with present false.
double value(const TrainingParameters& p, const char* name) { return p.find(name)->value; }

// The changed parameter keeps the value it was given and its partner gives way. With powerOut 30
// above powerIn 20, setting powerIn to 30 breaks the order, so powerOut goes to 30 + 1 = 31.
TEST(TrainingParameters, RelationRulesFollowTheChangedParameter) {
  struct Case {
    const char* what;
    Json mode;
    const char* changed;
    double to;
    const char* other;
    double expected;
  };
  // A pair [A, B] under gt keeps A above B, under lt it keeps A below B, and under eq both hold
  // the same value.
  const Json gt = Json{{"gt", Json::array({Json::array({"powerOut", "powerIn"})})}};
  const Json lt = Json{{"lt", Json::array({Json::array({"speedIn", "speedOut"})})}};
  const Json eq = Json{{"eq", Json::array({Json::array({"powerIn", "powerOut"})})}};
  // The second M04 case has no relation at all, so its two thirds come from the mode code: 25 * 2
  // / 3 = 16.67, kept as 16.7. In the last case powerOut would need 31 but its maximum is 30, so
  // it stays at 30 while powerIn still becomes 30.
  const Case cases[] = {
      {"gt: raising B to A's value lifts A by its step", mode("M03", {{"powerOut", param(30)}, {"powerIn", param(20)}}, gt),
       "powerIn", 30, "powerOut", 31},
      {"gt: lowering A to B's value drops B by its step", mode("M03", {{"powerOut", param(30)}, {"powerIn", param(20)}}, gt),
       "powerOut", 20, "powerIn", 19},
      {"gt: kept order changes nothing", mode("M03", {{"powerOut", param(30)}, {"powerIn", param(20)}}, gt), "powerIn",
       25, "powerOut", 30},
      {"M04: 30 gives two thirds", mode("M04", {{"powerOut", param(20)}, {"powerIn", param(10)}}, lt), "powerOut", 30,
       "powerIn", 20},
      {"M04: 25 gives 16.7", mode("M04", {{"powerOut", param(20)}, {"powerIn", param(10)}}), "powerOut", 25, "powerIn",
       16.7},
      {"lt: raising A to B's value lifts B", mode("M05", {{"speedIn", param(1, 0.1, 0, 5)}, {"speedOut", param(1.5, 0.1, 0, 5)}}, lt),
       "speedIn", 1.5, "speedOut", 1.6},
      {"lt: lowering B to A's value drops A", mode("M05", {{"speedIn", param(1, 0.1, 0, 5)}, {"speedOut", param(1.5, 0.1, 0, 5)}}, lt),
       "speedOut", 1, "speedIn", 0.9},
      {"eq: the group takes the value", mode("M02", {{"powerIn", param(10)}, {"powerOut", param(10)}}, eq), "powerIn", 12,
       "powerOut", 12},
      {"a rule pushing past a limit leaves the box as it was",
       mode("M03", {{"powerOut", param(30, 1, 0, 30)}, {"powerIn", param(20)}}, gt), "powerIn", 30, "powerOut", 30},
  };
  for (const Case& c : cases) {
    // A new object for each case, because numberChange leaves its result behind.
    TrainingParameters p(c.mode, nullptr);
    p.numberChange(c.changed, c.to);
    EXPECT_DOUBLE_EQ(value(p, c.changed), c.to) << c.what;
    EXPECT_DOUBLE_EQ(value(p, c.other), c.expected) << c.what;
  }
}

// A press that would cross a limit is refused, not cut down to the limit: 99.5 + 1 is over 100, so
// press returns false.
TEST(TrainingParameters, PressesStepWithinTheLimitsAndTheStepSelector) {
  TrainingParameters p(mode("M03", {{"powerIn", param(20, 0.1)}, {"speedIn", param(99.5, 1, 0, 100)},
                                    {"powerOut", param(100, 1, 0, 100)}}),
                       nullptr);
  EXPECT_EQ(p.stepSelector("powerIn"), 1.0);  // delivered with 0.1: starts coarse
  // Delivered with step 1, this parameter has no selector, which is also why circleTap on it fails
  // below.
  EXPECT_FALSE(p.stepSelector("powerOut"));
  EXPECT_TRUE(p.press("powerIn", 1));
  EXPECT_DOUBLE_EQ(value(p, "powerIn"), 21);
  // The tap changes the step for later presses and leaves the value alone: 21 becomes 21.1 with
  // the next press.
  EXPECT_TRUE(p.circleTap("powerIn", 0.1));
  EXPECT_TRUE(p.press("powerIn", 1));
  EXPECT_DOUBLE_EQ(value(p, "powerIn"), 21.1);
  EXPECT_FALSE(p.press("speedIn", 1));  // 100.5 is past the limit
  EXPECT_FALSE(p.press("powerOut", 1));  // at the limit
  EXPECT_DOUBLE_EQ(value(p, "powerOut"), 100);
  EXPECT_FALSE(p.press("elasticRatio", 1));  // not in the mode
  EXPECT_FALSE(p.circleTap("powerOut", 0.1));
}

TEST(TrainingParameters, PlanValuesReplaceDefaultsOnlyForTheModesParameters) {
  // The plan also names powerOut, which this mode lacks. That entry must not bring the parameter
  // into being.
  const Json plan{{"powerIn", 33}, {"powerOut", 22}, {"speedIn", 0.7}, {"elasticRatio", 5}};
  TrainingParameters p(mode("M07", {{"powerIn", param(10)}, {"elasticRatio", param(2)}, {"speedIn", param(1, 0.1, 0, 3)}}),
                       plan);
  EXPECT_DOUBLE_EQ(value(p, "powerIn"), 33);
  EXPECT_DOUBLE_EQ(value(p, "elasticRatio"), 5);
  EXPECT_DOUBLE_EQ(value(p, "speedIn"), 0.7);
  EXPECT_FALSE(p.find("powerOut")->present);
  const Json record = toJson(p.machineRecord());
  // The record is const, so indexing needs the key to exist: an absent parameter is sent as an
  // explicit null.
  EXPECT_EQ(record["powerOut"], nullptr);
  EXPECT_EQ(record["testMode"], nullptr);
  EXPECT_EQ(record["code"], 7);
}

TEST(TrainingParameters, PoundsAreShownRoundedAndSentAsKilograms) {
  TrainingParameters p(mode("M03", {{"powerIn", param(20, 1, 0, 100)}, {"speedIn", param(1.5, 0.1, 0, 3)}}), nullptr);
  p.showIn("lb");
  // Shown values and limits are rounded to one decimal, so the maximum of 100 kg reads 220.5.
  EXPECT_DOUBLE_EQ(value(p, "powerIn"), 44.1);
  EXPECT_DOUBLE_EQ(p.find("powerIn")->maxVal, 220.5);
  EXPECT_DOUBLE_EQ(value(p, "speedIn"), 1.5);  // speeds are never converted
  // The kilograms are worked out from the rounded 44.1 on the screen, not from the 20 it started
  // as, hence the small difference.
  EXPECT_DOUBLE_EQ(*p.machineRecord().powerIn, 20.003425);
  p.showIn("kg");
  // Switching back gives 20 again, so the rounding in pounds leaves no drift.
  EXPECT_DOUBLE_EQ(value(p, "powerIn"), 20);
  EXPECT_DOUBLE_EQ(*p.machineRecord().powerIn, 20);
}

TEST(TrainingParameters, BoxesShowDashesWhereTheModeLacksAParameter) {
  MemoryKeyValueStore store;
  LocalState state(store, std::nullopt);
  TextCatalogue texts(state);
  texts.setLocale("en");
  TrainingParameters fitness(mode("M01", {{"powerIn", param(20, 0.1)}, {"powerOut", param(20)}, {"speedIn", param(1)}}),
                             nullptr);
  // M01 offers test modes and starts in "speed". M08 below has none, so its view has no testMode
  // key and setTestMode is refused.
  EXPECT_EQ(fitness.testMode(), "speed");
  Json view = fitness.view(texts);
  EXPECT_EQ(view["boxes"][0]["label"], "CON Strength (kg)");
  EXPECT_EQ(view["boxes"][0]["value"], "20");
  EXPECT_EQ(view["boxes"][0]["stepSelector"], "1");
  EXPECT_EQ(view["boxes"][3]["value"], "--");  // speedOut
  EXPECT_EQ(view["testMode"]["choices"][1]["label"], "Measuring Strength");

  // The "pull" test takes the strength boxes away although the mode delivered both: they show
  // dashes, lose the step selector and refuse presses.
  ASSERT_TRUE(fitness.setTestMode("pull"));
  view = fitness.view(texts);
  EXPECT_EQ(view["boxes"][0]["value"], "--");
  EXPECT_EQ(view["boxes"][1]["value"], "--");
  EXPECT_FALSE(view["boxes"][0].contains("stepSelector"));
  EXPECT_FALSE(fitness.press("powerIn", 1));
  EXPECT_FALSE(fitness.setTestMode("jump"));

  TrainingParameters water(mode("M08", {{"resistanceRatio", param(3)}}), nullptr);
  view = water.view(texts);
  EXPECT_EQ(view["boxes"][5]["label"], "Resistance (Kg/(m/s)²)");
  EXPECT_FALSE(water.setTestMode("pull"));
  EXPECT_FALSE(view.contains("testMode"));

  // Without a mode the boxes are still built, with dashes for values.
  TrainingParameters unknown(nullptr, nullptr);
  // The view is kept: a loop over a part of a temporary would read it after it is gone.
  const Json unknownView = unknown.view(texts);
  for (const Json& box : unknownView["boxes"]) EXPECT_EQ(box["value"], "--");
}

}  // namespace
}  // namespace velmork
