/*
 * Pins the exact JSON text the message builders produce and what the record and reply readers make
 * of odd input, then drives an exchange over a fake transport. In the message tests, records pass
 * through the builders or through fromJson and toJson, and the serialised text is compared, so key
 * order counts as much as values. The exchange tests share a fixture that wires loop, transport,
 * store, link and exchange together. Time moves there only through loop.advance, and the
 * transport's list of sent texts shows what went out and when.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/manual_loop.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_exchange.hpp"
#include "link/machine_link.hpp"
#include "link/machine_messages.hpp"

namespace velmork {
namespace {

// testMode, speedOut and the two ratios stay unset, and the expected texts show them sent as null,
// not left out. The code is a number here and text in other tests, so the field has to hold both.
ParameterRecord concentricMode() {
  ParameterRecord rule;
  rule.code = 3;
  rule.powerIn = 20;
  rule.powerOut = 21.5;
  rule.speedIn = 0.3;
  return rule;
}

// All seven settings have a value, so the expected text shows the complete object. The false flag
// is written out as false, unlike an unset field, which disappears from the message.
SettingsRecord settings() {
  SettingsRecord setting;
  setting.powerUnit = "lb";
  setting.sysMode = "fixed";
  setting.startIn = 350;
  setting.startOut = 900;
  setting.startPositionFlag = true;
  setting.inertiaCompensationFlag = false;
  setting.inertiaCompensationLevel = 2;
  return setting;
}

// Whole strings are compared, so a renamed key, a moved field or another number format fails here.
// Of these messages, only startTraining and modifyPowerOrSpeed carry a userId.
TEST(MachineMessages, OutgoingMessagesHaveTheirExactText) {
  ParameterRecord fitnessTest;
  fitnessTest.code = "T1";
  fitnessTest.testMode = "speed";
  // The product goes out as 45.35924, so the number writer must not add trailing binary digits.
  fitnessTest.powerIn = 100 * 0.4535924;  // 100 lb as the training screen converts it
  // Only two goals are set. The other six keep the record's defaults, which is where 6500, 1650,
  // 240, 50, 10500 and 10 in the stopTraining text come from; the closeTraining case shows the
  // defaults for count (16) and speed (10).
  GoalRecord goal;
  goal.count = 10;
  goal.speed = 2.5;

  struct Case {
    const char* name;
    Json message;
    const char* text;
  };
  // The two startTraining rows hold the same values and differ only in the order of the rule:
  // modeStart puts code and testMode first, planStart puts the ratios first and those two last.
  // The argument 16 becomes target.count. The 900.0 given to setStartOutEnd is written as 900,
  // since whole doubles lose their fraction on the wire.
  const std::vector<Case> cases = {
      {"startTraining, mode start", machine::startTraining(concentricMode(), ParameterOrder::modeStart, 16, settings()),
       R"({"userId":0,"dataType":"startTraining","data":{"rule":{"code":3,"testMode":null,"powerIn":20,"powerOut":21.5,)"
       R"("speedIn":0.3,"speedOut":null,"elasticRatio":null,"resistanceRatio":null},"target":{"count":16},)"
       R"("setting":{"powerUnit":"lb","sysMode":"fixed","startIn":350,"startOut":900,"startPositionFlag":true,)"
       R"("inertiaCompensationFlag":false,"inertiaCompensationLevel":2}}})"},
      {"startTraining, plan start", machine::startTraining(concentricMode(), ParameterOrder::planStart, 16, settings()),
       R"({"userId":0,"dataType":"startTraining","data":{"rule":{"elasticRatio":null,"resistanceRatio":null,"powerIn":20,)"
       R"("powerOut":21.5,"speedIn":0.3,"speedOut":null,"code":3,"testMode":null},"target":{"count":16},)"
       R"("setting":{"powerUnit":"lb","sysMode":"fixed","startIn":350,"startOut":900,"startPositionFlag":true,)"
       R"("inertiaCompensationFlag":false,"inertiaCompensationLevel":2}}})"},
      {"startTrainingCheck", machine::startTrainingCheck(), R"({"dataType":"startTrainingCheck"})"},
      {"setStartInEnd", machine::setStartInEnd(350), R"({"dataType":"setStartInEnd","data":350})"},
      {"setStartOutEnd", machine::setStartOutEnd(900.0), R"({"dataType":"setStartOutEnd","data":900})"},
      {"modifyPowerOrSpeed", machine::modifyPowerOrSpeed(fitnessTest),
       R"({"userId":0,"dataType":"modifyPowerOrSpeed","data":{"code":"T1","testMode":"speed","powerIn":45.35924,)"
       R"("powerOut":null,"speedIn":null,"speedOut":null,"elasticRatio":null,"resistanceRatio":null}})"},
      {"stopTraining", machine::stopTraining({2, 5}, goal),
       R"({"dataType":"stopTraining","data":[2,5],"targetData":{"count":10,"power":6500,"energe":1650,"pull":240,)"
       R"("pos":50,"speed":2.5,"rfd":10500,"coast":10}})"},
      {"cancelStopTraining", machine::cancelStopTraining(), R"({"dataType":"cancelStopTraining"})"},
      {"closeTraining", machine::closeTraining({}, GoalRecord{}),
       R"({"dataType":"closeTraining","data":[],"targetData":{"count":16,"power":6500,"energe":1650,"pull":240,)"
       R"("pos":50,"speed":10,"rfd":10500,"coast":10}})"},
      {"closeTrainingCheck", machine::closeTrainingCheck(), R"({"dataType":"closeTrainingCheck"})"},
      {"modifySetting", machine::modifySetting(settings()),
       R"({"dataType":"modifySetting","data":{"powerUnit":"lb","sysMode":"fixed","startIn":350,"startOut":900,)"
       R"("startPositionFlag":true,"inertiaCompensationFlag":false,"inertiaCompensationLevel":2}})"},
      {"tool", machine::tool(), R"({"dataType":"tool"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toText(c.message), c.text);
  }
}

TEST(MachineMessages, ASettingsRecordCarriesWhatIsStoredAndInventsNothing) {
  // Each pair is the stored JSON and the settings object expected on the wire. Output order comes
  // from the record, not from storage: a level stored before powerUnit still goes out after it.
  const std::pair<const char*, const char*> cases[] = {
      // absent start points stay absent: a 0 mm start point would move the machine's own
      {R"({"powerUnit":"lb","sysMode":"fixed"})", R"({"powerUnit":"lb","sysMode":"fixed"})"},
      // a value that cannot be read is passed on as it is, not replaced by a default
      {R"({"startIn":"near","startOut":null,"startPositionFlag":"maybe"})",
       R"({"startIn":"near","startOut":null,"startPositionFlag":"maybe"})"},
      // only the seven settings, in their order: the member's id and what the cloud added stay home
      {R"({"zeta":1,"startOut":700,"alpha":{"a":[1]}})", R"({"startOut":700})"},
      {R"({"userId":27,"inertiaCompensationLevel":2,"powerUnit":"lb","createTime":"2026-12-01","id":9})",
       R"({"powerUnit":"lb","inertiaCompensationLevel":2})"},
      // nothing stored: nothing invented
      {R"("")", "{}"},
  };
  for (const auto& [stored, sent] : cases) {
    SCOPED_TRACE(stored);
    // The same settings travel under data.setting when training starts and directly under data
    // when they are modified, so both paths are held to one expected text.
    const Json start = machine::startTraining(concentricMode(), ParameterOrder::modeStart, 16,
                                              SettingsRecord::fromJson(Json::parse(stored)));
    EXPECT_EQ(toText(start["data"]["setting"]), sent);
    EXPECT_EQ(toText(machine::modifySetting(SettingsRecord::fromJson(Json::parse(stored)))["data"]), sent);
  }
}

TEST(MachineMessages, RecordsReadNumericTextAndKeepTheirWireOrder) {
  // Keys arrive shuffled and loosely typed: "900" must become 900, 350.0 become 350, and both
  // "true" and 1 become true. The unknown key is dropped.
  const Json stored = Json::parse(
      R"({"inertiaCompensationLevel":"3","startOut":"900","powerUnit":"kg","startIn":350.0,"sysMode":"auto",)"
      R"("startPositionFlag":"true","inertiaCompensationFlag":1,"unknown":5})");
  EXPECT_EQ(toText(toJson(SettingsRecord::fromJson(stored))),
            R"({"powerUnit":"kg","sysMode":"auto","startIn":350,"startOut":900,"startPositionFlag":true,)"
            R"("inertiaCompensationFlag":true,"inertiaCompensationLevel":3})");

  // A goal that cannot be read falls back to its default, as an absent one does: pull "x" gives
  // 240. Settings behave differently and pass such a value on.
  const Json goal = Json::parse(R"({"coast":"12","count":"20","pull":"x"})");
  EXPECT_EQ(toText(toJson(GoalRecord::fromJson(goal))),
            R"({"count":20,"power":6500,"energe":1650,"pull":240,"pos":50,"speed":10,"rfd":10500,"coast":12})");

  // A numeric testMode is not text, so it is read as unset and goes out as null. The long speedOut
  // must survive the round trip digit for digit; shortening it to 0.3 would change the value.
  const Json plan = Json::parse(R"({"code":"C7","powerIn":"12.5","speedOut":0.30000000000000004,"testMode":5})");
  const ParameterRecord rule = ParameterRecord::fromJson(plan);
  EXPECT_EQ(rule.code, "C7");
  EXPECT_FALSE(rule.testMode.has_value());
  EXPECT_EQ(rule.powerIn, 12.5);
  EXPECT_EQ(toText(toJson(rule, ParameterOrder::planStart)),
            R"({"elasticRatio":null,"resistanceRatio":null,"powerIn":12.5,"powerOut":null,"speedIn":null,)"
            R"("speedOut":0.30000000000000004,"code":"C7","testMode":null})");
}

// A reader gives an empty result only when a part it needs is absent, such as the rule of a
// status. Bad fields and bad list entries are handled one by one, so the rest of the message still
// counts.
TEST(MachineMessages, ReadersAreTolerant) {
  // Numbers sent as text are read as numbers, and isIn "1" alone is enough for moving(). Of the
  // three alarm entries only the one with a name is kept. The missing dataIndex reads as 0.
  auto info = readStatusInfo(Json::parse(
      R"({"dataType":"StatusInfo","data":{"rule":{"isIn":"1","isOut":0,"countPlan":"2","realPos":"410","power":"55.5"},)"
      R"("rule2":{"countPlan":2,"power":60},"alarm":[{"name":"DoorOpened"},{"bad":1},"x"]}})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dataIndex, 0);
  EXPECT_EQ(info->rule.countPlan, 2);
  EXPECT_EQ(info->rule.power, 55.5);
  EXPECT_TRUE(info->rule.moving());
  ASSERT_TRUE(info->rule2);
  EXPECT_EQ(info->rule2->power, 60);
  ASSERT_TRUE(info->alarm);
  ASSERT_EQ(info->alarm->size(), 1u);
  EXPECT_EQ((*info->alarm)[0].name, "DoorOpened");

  auto atRest = readStatusInfo(Json::parse(R"({"dataType":"StatusInfo","dataIndex":"6","data":{"rule":{"countPlan":0}}})"));
  ASSERT_TRUE(atRest);
  EXPECT_EQ(atRest->dataIndex, 6);
  EXPECT_FALSE(atRest->alarm.has_value()) << "no alarm list leaves the shown alarms";
  EXPECT_FALSE(atRest->rule2.has_value());
  EXPECT_FALSE(readStatusInfo(Json::parse(R"({"dataType":"StatusInfo","data":{}})")));
  // An alarm value that is not a list counts as absent, so it does not clear alarms.
  auto oddAlarm = readStatusInfo(Json::parse(R"({"dataType":"StatusInfo","data":{"rule":{"countPlan":0},"alarm":"x"}})"));
  ASSERT_TRUE(oddAlarm);
  EXPECT_FALSE(oddAlarm->alarm.has_value());
  // An empty list must stay distinct from no list: it is present with no entries, which is how a
  // cleared alarm is told from a status that says nothing about alarms.
  auto cleared = readStatusInfo(Json::parse(R"({"dataType":"StatusInfo","data":{"rule":{"countPlan":0},"alarm":[]}})"));
  ASSERT_TRUE(cleared && cleared->alarm);
  EXPECT_TRUE(cleared->alarm->empty());

  // The unreadable average becomes NaN, so it cannot pass for a measured 0; isnan is needed
  // because NaN never equals itself. The raw record keeps "180.25" as text beside the parsed
  // number.
  auto plan = readPlanInfo(Json::parse(
      R"({"dataType":"PlanInfo","data":{"rule":{"countPlan":4,"maxPowerIn":"180.25","avgPowerIn":"abc","maxSpeedIn":1.5}}})"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->rule.countPlan, 4);
  EXPECT_EQ(plan->rule.maxPowerIn, 180.25);
  EXPECT_TRUE(std::isnan(plan->rule.avgPowerIn));
  EXPECT_EQ(plan->raw["maxPowerIn"], "180.25");

  auto device = readDeviceStatus(Json::parse(R"({"dataType":"DeviceStatus","alarm":[]})"));
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->alarm.empty());

  auto start = readStartTrainingReply(Json::parse(R"({"dataType":"startTraining","result":"setStartInEnd","data":"350"})"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->result, "setStartInEnd");
  EXPECT_EQ(start->data, 350);

  // Three entries come in and one row is left: the object without a type and the bare 7 are
  // dropped. Within a row, numbers, text and null pass through unchanged, so "12.5" stays text,
  // while the nested object becomes null.
  auto closed = readCloseTrainingReply(Json::parse(
      R"({"dataType":"closeTraining","result":"success","data":[{"type":"power","targetVal":6500,"inVal":"12.5",)"
      R"("outVal":null,"maxVal":{"x":1},"avgVal":"-nan","allVal":3,"finishVal":"no"},{"targetVal":1},7]})"));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->result, "success");
  ASSERT_EQ(closed->rows.size(), 1u);
  EXPECT_EQ(toText(toJson(closed->rows[0])),
            R"({"type":"power","targetVal":6500,"inVal":"12.5","outVal":null,"maxVal":null,"avgVal":"-nan",)"
            R"("allVal":3,"finishVal":"no"})");
  // Data that is not a list gives a reply without rows, not a rejected reply.
  auto stopped = readStopTrainingReply(Json::parse(R"({"dataType":"stopTraining","data":"oops"})"));
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->rows.empty());
}

TEST(MachineMessages, SerialisingBadTextNeverThrows) {
  Json message = machine::tool();
  // Neither byte can occur in UTF-8, and each is replaced by U+FFFD (EF BF BD). The space after
  // \xfe also ends the escape; a hex digit there would be read as part of it.
  message["note"] = std::string("bad \xff\xfe text");
  EXPECT_EQ(toText(message), "{\"dataType\":\"tool\",\"note\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD text\"}");
}

// The transport is accepted in the constructor body, after all members are built, so each test
// starts with the link and the exchange already in place.
class MachineExchangeTest : public ::testing::Test {
 protected:
  MachineExchangeTest() { transport.accept(); }
  std::vector<std::string> sentTypes() {
    std::vector<std::string> types;
    for (const auto& text : transport.sent()) types.push_back(Json::parse(text)["dataType"]);
    return types;
  }

  // Members are built in this order and destroyed in reverse. Each one takes references to those
  // above it, so the exchange has to stay last and the loop first.
  ManualLoop loop;
  FakeMachineTransport transport{loop};
  LiveStore store;
  MemoryKeyValueStore keyValues;
  LocalState state{keyValues, std::nullopt};
  MachineLink link{loop, transport, store, state, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  MachineExchange exchange{loop, link, store};
};

// The first message goes out at once. Checks follow at 8000 and 16000 ms, which makes three texts
// in all; at 7999 ms there is still one.
TEST_F(MachineExchangeTest, ChecksEveryEightSecondsWhileTheFlagHoldsAndNeverTwiceAtOnce) {
  int failed2 = 0;
  ASSERT_TRUE(exchange.begin(machine::startTrainingCheck(), machine::startTrainingCheck(), [&] { ++failed2; }));
  // A begin during a running exchange is refused and sends nothing, as the count of one below
  // confirms.
  EXPECT_FALSE(exchange.begin(machine::closeTraining({}, {}), machine::closeTrainingCheck(), [] {}));
  loop.advance(7999);
  EXPECT_EQ(transport.sent().size(), 1u);
  loop.advance(1);
  loop.advance(8000);
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"startTrainingCheck", "startTrainingCheck", "startTrainingCheck"}));

  transport.peerClose();  // the start flag drops with the link
  // The next check finds the flag gone and calls the failure callback instead of sending. That
  // ends the exchange, so ten more periods leave the count at 1.
  loop.advance(8000);
  EXPECT_EQ(failed2, 1);
  EXPECT_FALSE(exchange.running());
  loop.advance(80000);
  EXPECT_EQ(failed2, 1);
}

TEST_F(MachineExchangeTest, StopsOnDemand) {
  // The callback fails the test if it runs at all: stopping must not be reported as a failure.
  exchange.begin(machine::closeTraining({3}, {}), machine::closeTrainingCheck(), [] { FAIL(); });
  loop.advance(8000);
  exchange.stop();
  loop.advance(30000);
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"closeTraining", "closeTrainingCheck"}));
  // Stopping also frees the exchange, so a new one may begin.
  EXPECT_TRUE(exchange.begin(machine::closeTraining({}, {}), machine::closeTrainingCheck(), [] {}));
}

}  // namespace
}  // namespace velmork
