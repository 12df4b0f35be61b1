/*
 * Feeds alarm lists to an alarm panel and checks what it shows, when it beeps and how its texts
 * take turns, with time moved by a manual loop and sound replaced by a recording fake. The tests
 * separate a missing list, which changes nothing, an empty one, which clears the panel, and a
 * repeated one, which beeps again but leaves the cycle undisturbed. The last test covers the
 * language panel, which works on the same kind of text catalogue.
 */
#include <gtest/gtest.h>

#include "components/alarm_panel.hpp"
#include "components/language_panel.hpp"
#include "core/manual_loop.hpp"
#include "platform/fake/fake_platform.hpp"

namespace velmork {
namespace {

class AlarmPanelTest : public ::testing::Test {
 protected:
  // Each member is built from those above it: state on store, texts on state, and the panel on
  // loop, texts and sound, so the panel has to stay last.
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  TextCatalogue texts{state};
  ManualLoop loop;
  FakeSound sound;
  int changes = 0;
  AlarmPanel panel{loop, texts, sound, [this] { ++changes; }};
};

TEST_F(AlarmPanelTest, AlarmTextsShowAndBeepEmptyHidesAndMissingLeavesItShown) {
  panel.setAlarmList(Json::array({{{"name", "EmergencyStop"}}}));
  EXPECT_EQ(panel.alarmMsgList(), (std::vector<std::string>{"急停报警"}));
  EXPECT_EQ(panel.view()["show"], true);
  EXPECT_EQ(sound.beeps, 1);
  EXPECT_EQ(sound.raisedTo, (std::vector<double>{0.8}));

  panel.setAlarmList(nullptr);  // a message without the list
  EXPECT_EQ(panel.view()["show"], true);
  EXPECT_EQ(sound.beeps, 1);

  panel.setAlarmList(Json::array());
  EXPECT_EQ(panel.view()["show"], false);
  EXPECT_EQ(sound.beeps, 1);
}

TEST_F(AlarmPanelTest, AnEmergencyStopIsMarkedWhileItStandsAmongOtherAlarms) {
  struct Case {
    Json list;
    bool emergency;
  };
  // The cases run in order on one panel, so a row can depend on the one before: the null row
  // expects true only because EmergencyStop still stands.
  const std::vector<Case> cases{
      {Json::array({{{"name", "DoorOpened"}}}), false},
      {Json::array({{{"name", "DoorOpened"}}, {{"name", "EmergencyStop"}}}), true},
      {nullptr, true},  // a message without the list changes nothing
      {Json::array({{{"name", "RopeOverStroke"}}}), false},
      {Json::array(), false},
  };
  for (const Case& c : cases) {
    panel.setAlarmList(c.list);
    EXPECT_EQ(panel.view()["emergency"], c.emergency) << c.list.dump();
  }
}

TEST_F(AlarmPanelTest, UnknownNamesShowTheirKeyAndEveryRepeatedListBeeps) {
  i18nTap(texts, "en");
  // The entry without a name yields no text and the name missing from the catalogue yields its
  // key, so three entries give two texts.
  const Json alarms = Json::array({{{"name", "DoorOpened"}}, {{"name", "MotorOverheat"}}, {{"level", 3}}});
  panel.setAlarmList(alarms);
  panel.setAlarmList(alarms);
  EXPECT_EQ(panel.alarmMsgList(),
            (std::vector<std::string>{"Control cabinet door open", "alarm.alarmList.MotorOverheat"}));
  EXPECT_EQ(sound.beeps, 2);
}

TEST_F(AlarmPanelTest, TwoAlarmsCycleEveryTwoSecondsEvenWhileTheListRepeats) {
  const Json alarms = Json::array({{{"name", "DoorOpened"}}, {{"name", "EmergencyStop"}}});
  panel.setAlarmList(alarms);
  EXPECT_EQ(panel.current(), 0u);
  // 99 steps of 20 ms make 1980, and the step after the loop completes 2000. If a repeated list
  // restarted the period, the index would never leave 0.
  for (int frame = 0; frame < 99; ++frame) {  // the machine repeats the list 50 times a second
    loop.advance(20);
    panel.setAlarmList(alarms);
  }
  loop.advance(20);
  EXPECT_EQ(panel.current(), 1u);
  loop.advance(2000);
  EXPECT_EQ(panel.current(), 0u);

  panel.setAlarmList(Json::array());
  EXPECT_EQ(loop.pendingCount(), 0u);  // the ticker stops with the alarms
}

TEST_F(AlarmPanelTest, ANewListStartsAtItsFirstTextShownAWholePeriod) {
  panel.setAlarmList(Json::array({{{"name", "DoorOpened"}}, {{"name", "EmergencyStop"}}}));
  loop.advance(2000);
  EXPECT_EQ(panel.current(), 1u);
  // This is 1900 ms into the second period: a ticker carried over to the new list would fire 100
  // ms later, and the index would already be 1 when that list is repeated.
  loop.advance(1900);
  const Json other = Json::array({{{"name", "EmergencyStop"}}, {{"name", "DoorOpened"}}, {{"name", "EmergencyStop"}}});
  panel.setAlarmList(other);
  EXPECT_EQ(panel.current(), 0u);
  loop.advance(1990);
  panel.setAlarmList(other);  // the same list again keeps its place and period
  EXPECT_EQ(panel.current(), 0u);
  loop.advance(10);
  EXPECT_EQ(panel.current(), 1u);
}

TEST_F(AlarmPanelTest, StandingAlarmsFollowALanguageSwitchWithoutANewList) {
  panel.setAlarmList(Json::array({{{"name", "DoorOpened"}}, {{"name", "EmergencyStop"}}}));
  loop.advance(2000);
  ASSERT_EQ(panel.view()["texts"], Json::array({"控制柜门开", "急停报警"}));
  i18nTap(texts, "en");
  // The whole view is compared, so the switch has to keep index 1 and the emergency mark while
  // both texts change.
  EXPECT_EQ(panel.view(), (Json{{"show", true},
                                {"texts", Json::array({"Control cabinet door open", "Emergency stop alarm"})},
                                {"current", 1},
                                {"emergency", true}}));
  EXPECT_EQ(sound.beeps, 1);  // re-rendering is not a new alarm
  i18nTap(texts, "zh");
  EXPECT_EQ(panel.alarmMsgList(), (std::vector<std::string>{"控制柜门开", "急停报警"}));
}

TEST(LanguagePanel, HighlightsTheActiveLanguageAndSwitchesEveryText) {
  MemoryKeyValueStore store;
  LocalState state(store, std::nullopt);
  TextCatalogue texts(state);
  EXPECT_EQ(languagePanelView(texts)["zh"]["active"], true);
  EXPECT_TRUE(i18nTap(texts, "en"));
  EXPECT_EQ(languagePanelView(texts)["en"]["active"], true);
  EXPECT_EQ(texts.t("login.visitorLogin"), "Visitor Login");
  // A value that is not a string is refused, and the language chosen before stays in force.
  EXPECT_FALSE(i18nTap(texts, 3));
  EXPECT_EQ(state.getLanguage(), "en");
}

}  // namespace
}  // namespace velmork
