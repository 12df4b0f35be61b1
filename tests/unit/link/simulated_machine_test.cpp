// The simulator is the console's test peer and the demo's machine: pin what the console relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/manual_loop.hpp"
#include "link/machine_messages.hpp"
#include "simulated_machine.hpp"

namespace velmork::sim {
namespace {

// Runs the simulator on a loop the tests advance by hand. Each frame it sends lands in sent as
// text, and drops counts its requests to drop the connection. At 50 samples a second a frame is
// due every 20 ms. With autoMember off, nobody pulls until a test sends the pull command, and the
// fixed seed makes runs repeatable.
class SimulatedMachineTest : public ::testing::Test {
 protected:
  explicit SimulatedMachineTest(bool autoMember = false) {
    MachineOptions options;
    options.rate = 50;
    options.seed = 11;
    options.autoMember = autoMember;
    // The calibration test advances by this same 1500 ms for each step, so the two have to change
    // together.
    options.calibrationMs = 1500;
    machine = std::make_unique<SimulatedMachine>(
        loop, options, [this](const std::string& text) { sent.push_back(text); }, [this] { ++drops; });
    machine->connectionsChanged(1);
  }
  // Delivery is synchronous: replies that need no waiting are in sent when this returns, so tests
  // read them without advancing the loop.
  void console(const Json& message) { machine->onConsoleMessage(toText(message)); }
  // Parses all frames kept so far and returns copies in the order sent, so back() is the latest
  // one. Text that does not parse is skipped. Counts include earlier phases of a test unless sent
  // was cleared.
  std::vector<Json> ofType(const std::string& dataType) const {
    std::vector<Json> found;
    for (const auto& text : sent) {
      auto message = parseJson(text);
      if (message && dataTypeOf(*message) == dataType) found.push_back(*message);
    }
    return found;
  }
  // With calibrate set, the machine first goes through the start point prompts; without it the set
  // is running as soon as the message is handled. The strength of 20 is the base for the later
  // comparison with 40.
  Json start(bool calibrate) {
    SettingsRecord setting;
    setting.startIn = 300;
    setting.startOut = 1000;
    setting.startPositionFlag = calibrate;
    ParameterRecord rule;
    rule.code = 1;
    rule.powerIn = 20;
    return machine::startTraining(rule, ParameterOrder::modeStart, 16, setting);
  }

  // sent and drops are declared before the machine because its callbacks write to them; they must
  // exist before it and outlive it.
  ManualLoop loop;
  std::vector<std::string> sent;
  int drops = 0;
  std::unique_ptr<SimulatedMachine> machine;
};

// The five replies come in two rounds and an end: setStartIn and setStartInEnd, then setStartOut
// and setStartOutEnd, then success. Each End prompt carries a position that the console sends back
// before the machine goes on.
TEST_F(SimulatedMachineTest, CalibrationPromptsComeInOrderAndWaitForTheConsole) {
  console(start(true));
  loop.advance(1500);
  auto replies = ofType("startTraining");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["result"], "setStartIn");
  EXPECT_EQ(replies[1]["result"], "setStartInEnd");
  const Json startIn = replies[1]["data"];
  loop.advance(10000);
  EXPECT_EQ(ofType("startTraining").size(), 2u) << "waits for the console's setStartInEnd";
  console(machine::setStartInEnd(startIn));
  loop.advance(1500);
  // The last reply has to be setStartOutEnd at this point, because its data is what gets
  // confirmed. The confirmation is answered by success without further waiting.
  console(machine::setStartOutEnd(ofType("startTraining").back()["data"]));
  replies = ofType("startTraining");
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[2]["result"], "setStartOut");
  EXPECT_EQ(replies[3]["result"], "setStartOutEnd");
  EXPECT_EQ(replies[4]["result"], "success");
  EXPECT_EQ(machine->control("state", {})["set"], "running");
}

TEST_F(SimulatedMachineTest, ResultsFollowTheRepetitionsAndTheGoal) {
  console(start(false));
  console(machine::closeTraining({}, GoalRecord{}));
  auto closed = readCloseTrainingReply(ofType("closeTraining").back());
  ASSERT_EQ(closed->rows.size(), 8u);
  // The row order is fixed, and the checks further down rely on it: row 0 is power and row 7 is
  // count.
  const std::vector<std::string> types = {"power", "pull", "speed", "pos", "energe", "rfd", "coast", "count"};
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(closed->rows[i].type, types[i]);
    EXPECT_EQ(closed->rows[i].avgVal, "-nan") << "no repetition, no average";
    EXPECT_EQ(closed->rows[i].finishVal, "no");
  }

  // Clearing drops the results of the empty set, so the counts below belong to the second one
  // only.
  sent.clear();
  console(start(false));
  machine->control("pull", {{"count", "3"}});
  loop.advance(20000);
  const auto plans = ofType("PlanInfo");
  ASSERT_EQ(plans.size(), 3u);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    auto plan = readPlanInfo(plans[i]);
    ASSERT_TRUE(plan);
    // Repetitions are numbered from 1, so the plan at index 0 carries countPlan 1.
    EXPECT_EQ(plan->rule.countPlan, static_cast<std::int64_t>(i + 1));
    EXPECT_GT(plan->rule.maxPowerIn, plan->rule.avgPowerIn);
    // Eccentric peaks and averages travel as magnitudes, like the concentric ones beside them.
    EXPECT_GT(plan->rule.maxPowerOut, 0);
    EXPECT_GT(plan->rule.maxPowerOut, plan->rule.avgPowerOut);
    EXPECT_GT(plan->rule.avgPowerOut, 0);
    EXPECT_GT(plan->rule.maxSpeedOut, plan->rule.avgSpeedOut);
    EXPECT_GT(plan->rule.avgSpeedOut, 0);
  }
  GoalRecord goal;
  goal.count = 2;
  // The list names repetitions to leave out. Three were pulled and number 2 is excluded, which
  // leaves 2; that meets the goal of 2, so finishVal is "yes".
  console(machine::stopTraining({2}, goal));
  auto stopped = readStopTrainingReply(ofType("stopTraining").back());
  ASSERT_EQ(stopped->rows.size(), 8u);
  EXPECT_EQ(stopped->rows[7].allVal, 2) << "the deleted repetition is left out";
  EXPECT_EQ(stopped->rows[7].targetVal, 2);
  EXPECT_EQ(stopped->rows[7].finishVal, "yes");
  EXPECT_NE(stopped->rows[0].avgVal, "-nan");
}

// A machine slow to answer a pause: the results wait until the test releases them, once.
TEST_F(SimulatedMachineTest, APauseReplyHeldBackGoesOutWhenReleased) {
  console(start(false));
  EXPECT_EQ(machine->control("release-pause", {})["ok"], false) << "nothing held yet";
  ASSERT_EQ(machine->control("hold-pause", {})["ok"], true);
  console(machine::stopTraining({}, GoalRecord{}));
  EXPECT_TRUE(ofType("stopTraining").empty());
  // Cancelling resumes the set but does not discard the held reply. The release below therefore
  // delivers it late, after the cancel, while the set is running again.
  console(machine::cancelStopTraining());
  EXPECT_EQ(machine->control("state", {})["set"], "running");
  ASSERT_EQ(machine->control("release-pause", {})["ok"], true);
  EXPECT_EQ(ofType("stopTraining").size(), 1u);
  // A release empties the hold, so a second one has nothing to send and is refused.
  EXPECT_EQ(machine->control("release-pause", {})["ok"], false);
  console(machine::stopTraining({}, GoalRecord{}));  // the next pause is answered at once
  EXPECT_EQ(ofType("stopTraining").size(), 2u);
}

TEST_F(SimulatedMachineTest, TempoSpeedsTheMemberUpWithoutChangingTheStreamRate) {
  // 0 and 51 lie outside the accepted range and "fast" is not a number; each is refused with ok
  // false.
  for (const char* bad : {"0", "51", "fast"}) {
    EXPECT_EQ(machine->control("tempo", {{"factor", bad}})["ok"], false) << bad;
  }
  ASSERT_EQ(machine->control("tempo", {{"factor", "10"}})["ok"], true);
  console(start(false));
  machine->control("pull", {{"count", "3"}});
  const std::size_t before = ofType("StatusInfo").size();
  // At factor 10 these 2 s hold 20 s of the member's movement, the time other tests give three
  // repetitions. The stream keeps the loop's pace: 2 s at 50 a second are 100 samples.
  loop.advance(2000);
  EXPECT_EQ(ofType("PlanInfo").size(), 3u) << "three repetitions in a tenth of their time";
  EXPECT_EQ(ofType("StatusInfo").size() - before, 100u) << "still 50 samples a second";
}

TEST_F(SimulatedMachineTest, StampsLiveSamplesOnRequestAndCountsTheMovingOnes) {
  EXPECT_EQ(machine->control("stamp", {{"on", "yes"}})["ok"], false);
  loop.advance(100);
  EXPECT_FALSE(ofType("StatusInfo").back().contains("sentAt"));
  ASSERT_EQ(machine->control("stamp", {{"on", "1"}})["ok"], true);
  console(start(false));
  machine->control("pull", {{"count", "1"}});
  // sentAt holds wall-clock milliseconds, not the loop's time. The loop jumps 4 s in far less real
  // time, so the stamps can only be bounded by reading the real clock before and after the
  // advance.
  const auto wall = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const double before = wall();
  loop.advance(4000);
  const double after = wall();
  int moving = 0;
  for (const Json& sample : ofType("StatusInfo")) {
    // Samples sent before stamping was switched on are passed over; the member was at rest then,
    // so no moving one is missed.
    if (!sample.contains("sentAt")) continue;
    EXPECT_GE(sample["sentAt"].get<double>(), before - 1);
    EXPECT_LE(sample["sentAt"].get<double>(), after + 1);
    const Json& rule = sample["data"]["rule"];
    if (rule["isIn"] != 0 || rule["isOut"] != 0) ++moving;
  }
  EXPECT_GT(moving, 0);
  // The machine's own counter must agree with the frames, where a sample counts as moving if isIn
  // or isOut is not 0.
  EXPECT_EQ(machine->control("state", {})["movingSent"], moving);
  machine->control("stamp", {{"on", "0"}});
  loop.advance(100);
  EXPECT_FALSE(ofType("StatusInfo").back().contains("sentAt"));
}

TEST_F(SimulatedMachineTest, StreamsAtRestWithRisingIndexesAndIsDeterministic) {
  loop.advance(1000);
  const auto samples = ofType("StatusInfo");
  // One second at 50 a second gives 50 samples, with indexes from 0 to 49.
  ASSERT_EQ(samples.size(), 50u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i]["dataIndex"], static_cast<std::int64_t>(i));
    EXPECT_EQ(samples[i]["data"]["rule"]["isIn"], 0);
    EXPECT_TRUE(samples[i]["data"]["rule"].contains("realPos"));
  }

  console(start(false));
  machine->control("pull", {{"count", "2"}});
  loop.advance(8000);
  // The twin has to get the same calls at the same loop times: 1000 ms at rest, start, pull, 8000
  // ms. It keeps the default rate, so equality also needs that default to be 50. Stamping stays
  // off, since wall-clock values would differ between the runs.
  ManualLoop otherLoop;
  std::vector<std::string> otherSent;
  MachineOptions options;
  options.seed = 11;
  options.autoMember = false;
  SimulatedMachine twin(otherLoop, options, [&](const std::string& text) { otherSent.push_back(text); }, [] {});
  twin.connectionsChanged(1);
  otherLoop.advance(1000);
  twin.onConsoleMessage(toText(start(false)));
  twin.control("pull", {{"count", "2"}});
  otherLoop.advance(8000);
  EXPECT_EQ(otherSent, sent) << "same seed, same frames";
}

TEST_F(SimulatedMachineTest, ControlChannelCommands) {
  struct Case {
    std::string command;
    std::map<std::string, std::string> args;
    bool ok;
  };
  // The rows run in order on one machine, and the accepted ones last: the rate of 1000 and the
  // automatic member stay in force for the rest of this test.
  const std::vector<Case> cases = {
      {"pull", {{"count", "-1"}}, false},   {"rate", {{"hz", "0"}}, false},
      {"rate", {{"hz", "1000"}}, true},     {"answer", {{"exchange", "start"}, {"result", "maybe"}}, false},
      {"silent", {{"seconds", "x"}}, false}, {"bad-frame", {{"kind", "nope"}}, false},
      {"nonsense", {}, false},              {"member", {{"mode", "auto"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(machine->control(c.command, c.args)["ok"], c.ok);
  }
  sent.clear();
  loop.advance(100);
  EXPECT_EQ(ofType("StatusInfo").size(), 100u) << "1000 samples per second";

  machine->control("alarm", {{"name", "EmergencyStop"}});
  EXPECT_EQ(toText(ofType("DeviceStatus").back()), R"({"dataType":"DeviceStatus","alarm":[{"name":"EmergencyStop"}]})");
  // An alarm is reported twice: at once in a DeviceStatus of its own, and then within the live
  // samples.
  loop.advance(10);
  EXPECT_EQ(ofType("StatusInfo").back()["data"]["alarm"][0]["name"], "EmergencyStop");
  machine->control("clear-alarm", {});
  // At 1000 a second, 1 ms is exactly one sample. The first after clearing carries the empty list,
  // and the one after it has no alarm field at all.
  loop.advance(1);
  EXPECT_EQ(ofType("StatusInfo").back()["data"]["alarm"], Json::array()) << "an empty list clears";
  loop.advance(1);
  EXPECT_FALSE(ofType("StatusInfo").back()["data"].contains("alarm"));

  machine->control("answer", {{"exchange", "start"}, {"result", "failed2"}});
  console(start(false));
  EXPECT_EQ(ofType("startTraining").back()["result"], "failed2");
  // With "none" the machine stays mute towards the start and towards its check, so the number of
  // replies must not grow.
  machine->control("answer", {{"exchange", "start"}, {"result", "none"}});
  const auto repliesBefore = ofType("startTraining").size();
  console(start(false));
  console(machine::startTrainingCheck());
  EXPECT_EQ(ofType("startTraining").size(), repliesBefore);

  machine->control("silent", {{"seconds", "2"}});
  sent.clear();
  // The silence covers live samples too: nothing is sent up to 1999 ms, and frames are back by
  // 2001 ms.
  loop.advance(1999);
  EXPECT_TRUE(sent.empty());
  loop.advance(2);
  EXPECT_FALSE(sent.empty());

  machine->control("drop", {});
  EXPECT_EQ(drops, 1);
  // Messages from the console are entered in the traffic record, where the latest is last.
  console(machine::tool());
  EXPECT_EQ(machine->traffic().back().text, R"({"dataType":"tool"})");
}

// Every field the training screen reads arrives, and the member's parameters shape the force.
TEST_F(SimulatedMachineTest, FramesCarryEveryFieldTheScreensReadAndFollowTheParameters) {
  console(start(false));
  // A count of 0 sets no end to the pulling: repetitions still arrive after the change of strength
  // below.
  machine->control("pull", {{"count", "0"}});
  loop.advance(12000);
  const std::vector<std::string> sampleFields = {
      "isIn", "isOut", "countPlan", "realPos", "power", "speed", "pull", "pos", "coast", "energe", "rfd",
      "powerMax", "pullMax", "posMax", "speedMax", "rfdMax", "energeMax", "countPlanMax", "coastMax"};
  const std::vector<std::string> summaryFields = {
      "countPlan", "maxPowerIn", "maxPowerOut", "avgPowerIn", "avgPowerOut", "maxSpeedIn",
      "maxSpeedOut", "avgSpeedIn", "avgSpeedOut", "maxRfdIn", "maxRfdOut"};
  const std::vector<std::string> rowFields = {"type", "targetVal", "inVal", "outVal", "maxVal", "avgVal", "allVal",
                                              "finishVal"};
  // Returns a result that names the first absent field, which a plain bool could not. A null
  // counts as absent, because contains alone would accept it.
  auto hasAll = [](const Json& record, const std::vector<std::string>& fields) {
    for (const auto& name : fields) {
      if (!record.contains(name) || record[name].is_null()) return ::testing::AssertionFailure() << "no " << name;
    }
    return ::testing::AssertionSuccess();
  };
  // Peak concentric strength per repetition, from the live samples.
  auto peakPulls = [&] {
    // Peaks are keyed by repetition number, and the map is sorted, so rbegin is the newest
    // repetition. Eccentric samples are skipped, because only powerIn is changed.
    std::map<std::int64_t, double> peaks;
    for (const auto& message : ofType("StatusInfo")) {
      const Json& rule = message["data"]["rule"];
      if (rule["isIn"] == 1) peaks[rule["countPlan"]] = std::max(peaks[rule["countPlan"]], rule["pull"].get<double>());
    }
    return peaks;
  };
  for (const auto& message : ofType("StatusInfo")) EXPECT_TRUE(hasAll(message["data"]["rule"], sampleFields));
  ASSERT_GE(ofType("PlanInfo").size(), 2u);
  for (const auto& message : ofType("PlanInfo")) EXPECT_TRUE(hasAll(message["data"]["rule"], summaryFields));
  const double before = peakPulls().at(1);

  ParameterRecord heavier;
  heavier.code = 1;
  heavier.powerIn = 40;
  console(machine::modifyPowerOrSpeed(heavier));
  const auto repetitionsBefore = peakPulls().rbegin()->first;
  loop.advance(15000);
  const double after = peakPulls().rbegin()->second;
  // At least two newer repetitions are required, so the one compared did not begin before the
  // change to 40.
  ASSERT_GT(peakPulls().rbegin()->first, repetitionsBefore + 1);
  // 40 against 20 should give a ratio of 2; anything from 1.9 to 2.1 is accepted.
  EXPECT_NEAR(after / before, 2.0, 0.1) << "twice the set strength, about twice the pull";

  console(machine::stopTraining({}, GoalRecord{}));
  console(machine::closeTraining({}, GoalRecord{}));
  // Pausing and closing answer with the same eight rows, and no field may be null once repetitions
  // exist.
  for (const char* reply : {"stopTraining", "closeTraining"}) {
    SCOPED_TRACE(reply);
    const Json rows = ofType(reply).back()["data"];
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& row : rows) EXPECT_TRUE(hasAll(row, rowFields));
  }
}

}  // namespace
}  // namespace velmork::sim
