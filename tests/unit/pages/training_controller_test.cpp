/*
 * Exercises the training screen from both sides, the member's presses and the machine's messages,
 * and checks what it shows, sends, stores and sounds. The fixture opens the screen through the
 * navigator, hands it JSON as if it had come over the machine link, and moves the loop's clock by
 * hand, so settle times, polls and notices can be checked at exact moments. The charts are
 * replaced by a recorder that turns calls into strings, which makes their order comparable. Cached
 * state such as a plan, preferences or a changed mode list is put in place before a test opens the
 * screen.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_outbox.hpp"
#include "core/time_format.hpp"
#include "pages/home/setting_controller.hpp"
#include "pages/training/training_controller.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::cloudData;
using testing::cloudReply;

// One adjustable value as the launch data delivers it. The default limits, 0 to 200 in steps of 1,
// serve the strengths, while speeds pass a step of 0.1 and limits of 0 to 3.
Json param(double value, double step = 1, double minVal = 0, double maxVal = 200) {
  return Json{{"defaultVal", value}, {"minVal", minVal}, {"maxVal", maxVal}, {"step", step}};
}

// Two usable modes around an empty entry. M01 has no powerOut or speedOut and M03 has both, so
// tests pick the mode by the boxes they need. M03 sits at index 2, and the test that overwrites
// modes[2] depends on that place.
Json modeList() {
  return Json::array({
      Json{{"uniqueCode", "M01"}, {"code", 1}, {"name", "Fitness Test"},
           {"factor", {{"powerIn", param(20, 0.1)}, {"speedIn", param(1, 0.1, 0, 3)}}}},
      nullptr,  // a mode the launch data lacked
      Json{{"uniqueCode", "M03"}, {"code", 3}, {"name", "CON Training"},
           {"factor", {{"powerIn", param(20)}, {"powerOut", param(10)}, {"speedIn", param(1, 0.1, 0, 3)},
                       {"speedOut", param(1, 0.1, 0, 3)}}},
           {"relation", {{"gt", Json::array({Json::array({"powerIn", "powerOut"})})}}}},
  });
}

// Records what the controller asks of its charts.
struct RecordingCentre final : TrainingCentre {
  // The list is held by reference because the screen owns this object: the recorded calls stay
  // readable in the fixture after the screen has gone, and successive screens of one test append
  // to the same list.
  explicit RecordingCentre(std::vector<std::string>& calls) : calls(calls) {}
  // Keeps just the count of the record, as JSON text. A record without a count is therefore seen
  // as "update null", which a test below relies on.
  void update(const Json& record) override { calls.push_back("update " + toText(field(record, "countPlan"))); }
  void arcbarTap(int index) override { calls.push_back("arc " + std::to_string(index)); }
  void applyGoals(const Json& goals) override { calls.push_back("goals " + toText(field(goals, "count"))); }
  // The suffix is added when the screen passes true for shown, so the same sample reads "moving 4"
  // on the board and "moving 4 shown" in the trajectory view.
  void onMovingSample(std::int64_t repetition, bool shown) override {
    calls.push_back("moving " + std::to_string(repetition) + (shown ? " shown" : ""));
  }
  void showRepetition(int position) override { calls.push_back("show " + std::to_string(position)); }
  void changeModeX(const std::string& x) override { calls.push_back("x " + x); }
  void changeModeY(const std::string& y) override { calls.push_back("y " + y); }
  void onShown() override { calls.push_back("shown"); }
  void onRepetition() override { calls.push_back("repetition"); }
  void rebuild() override { calls.push_back("rebuild"); }
  void changeModeColumn(const std::string& indicator) override { calls.push_back("column " + indicator); }
  void resend() override { calls.push_back("resend"); }
  void scatterContrast() override { calls.push_back("contrast"); }
  Json view() const override { return Json::object(); }
  // The recorder contributes no live members, so the test that compares live members has to run
  // with the screen's own charts, by way of realCentre.
  LiveMembers liveView() const override { return {}; }
  std::vector<std::string>& calls;
};

// The members are public because tests reach them through other objects than their own: the case
// functions of the end exchange take a TrainingTest&, and FreshTraining instances are driven from
// inside another test. Protected members would not compile there.
class TrainingTest : public ::testing::Test, public testing::ScreenRig {
 public:
  // The mode list goes into the cache first because the screen looks up its mode in it on opening.
  // The factory only captures the fixture here and runs later, so rest and realCentre are read
  // when a screen is built, not now.
  TrainingTest() {
    cache.setFitnessModeList(modeList());
    navigator.setFactory(routes::training, [this](const Route& route) {
      auto screen = std::make_unique<TrainingController>(
          services,
          TrainingParts{link, store, outbox, clipboard, sound, keepAwake,
                        [this](ConsoleServices&, LiveStore&) -> std::unique_ptr<TrainingCentre> {
                          if (realCentre) return nullptr;  // the screen's own charts
                          return std::make_unique<RecordingCentre>(centreCalls);
                        },
                        &rest},
          route);
      // The navigator owns the screen and this pointer merely follows the newest one. It is not
      // reset when the screen leaves, so act may be called only while that screen is still open.
      training = screen.get();
      return screen;
    });
    // The connection is up before a screen opens. With the link down an end fails at once, which
    // would upset the tests that expect an exchange.
    transport.accept();
  }
  // The screen uses the fakes below: it goes before they do.
  ~TrainingTest() override { navigator.clear(); }
  // The query gives the mode, the target count and the home tab to return to: active=2 comes back
  // as pages/home/index?active=2 on leaving. The navigation is a redirect, so a second open
  // replaces the first screen, and a reference returned earlier must not be used afterwards.
  TrainingController& open(std::string_view url = "pages/training/index?uniqueCode=M03&count=16&active=2") {
    navigator.redirectTo(url);
    return *training;
  }
  // The plan's numbers differ from the mode's defaults, 30 and 12 against 20 and 10, so a test can
  // tell which source a box was filled from. Called ahead of open, since the boxes take the plan's
  // values as the screen starts.
  void signInWithPlan() {
    cache.setToken("tok-27");
    cache.setUserInfo({{"userId", 27}, {"nickName", "Ada"}});
    cache.setPlanInfo({{"planId", 501}, {"totalCount", 5}, {"powerIn", 30}, {"powerOut", 12}});
  }
  void machineSays(const Json& message) { transport.deliver(toText(message)); }
  // The summary that closes a repetition. countPlan is the machine's own number, which keeps
  // rising after the console deletes a repetition. No avgSpeedIn is sent, so velocity-loss tests
  // build their own message.
  void repetition(int countPlan) {
    machineSays({{"dataType", "PlanInfo"}, {"data", {{"rule", {{"countPlan", countPlan}, {"maxPowerIn", 100}}}}}});
  }
  // A live frame within a repetition. isOut stays 0, so isIn alone decides whether the frame
  // counts as moving: 0 gives a frame at rest.
  void sample(int dataIndex, int isIn, int countPlan = 1) {
    machineSays({{"dataType", "StatusInfo"},
                 {"dataIndex", dataIndex},
                 {"data", {{"rule", {{"isIn", isIn}, {"isOut", 0}, {"countPlan", countPlan}, {"realPos", 300}}}}}});
  }
  // Filters what went out since the transport was last cleared, in sending order. Each text is
  // parsed and dereferenced unchecked, so the transport must hold nothing but valid JSON when this
  // is called.
  std::vector<Json> sentOfType(std::string_view type) const {
    std::vector<Json> result;
    for (const auto& text : transport.sent()) {
      Json message = *parseJson(text);
      if (message["dataType"] == type) result.push_back(message);
    }
    return result;
  }
  std::string toastText() const { return toast.current() ? toast.current()->text : ""; }
  // Cuts the host off by starting at the first "/api", so expectations do not depend on the
  // configured server. A URL without that part makes substr throw, which fails the test.
  std::vector<std::string> cloudPaths() const {
    std::vector<std::string> result;
    for (const auto& sent : http.sent()) result.push_back(sent.request.url.substr(sent.request.url.find("/api")));
    return result;
  }
  // Runs a named action the way the page does, instead of calling the method. The name must be one
  // the screen offers, because the lookup's result is used unchecked.
  void act(const char* name, Json args = Json::object()) { training->action(name)->run(args); }

  FakeKeepAwake keepAwake;
  // The timer belongs to the fixture and the screens get a pointer to it. That is why a rest can
  // run on after the screen has closed and can be ended by the next one.
  RestTimer rest{RestTimerParts{loop, cache, texts, toast, sound, [this] { ++changes; }}};
  std::vector<std::string> centreCalls;
  // Set this before open: the factory reads it while the screen is being built, and a later change
  // has no effect on a screen already open.
  bool realCentre = false;
  TrainingController* training = nullptr;
};

// A live frame may be reported as a live change only when it moved nothing but the screen's live
// members: the console then compares those alone, and anything else that moved would never reach
// the page. Frames of two repetitions, on the board, on the trajectory and back.
TEST_F(TrainingTest, LiveFramesMoveNothingButTheLiveMembers) {
  realCentre = true;
  TrainingController& screen = open();
  // The view without its live members, and the live members as the console would keep them.
  const auto rest = [&] {
    // Takes the reported live members out of a copy of the view. Erasing must remove exactly one
    // entry, so a path that leads nowhere in the view fails here and does not pass unnoticed.
    // Inside this test the lambda's name hides the fixture's rest timer.
    Json view = screen.view();
    const LiveMembers members = screen.liveView().value();
    for (const LiveMember& member : members) {
      Json* at = &view;
      // Stops one name short of the end, at the object that holds the member, because erasing
      // needs the parent. For a path of three names it takes two steps and erases the third.
      for (std::size_t i = 0; i + 1 < member.path.size(); ++i) at = &(*at)[member.path[i]];
      EXPECT_EQ(at->erase(member.path.back()), 1u) << "a live member the view lacks: " << member.path.back();
    }
    return view;
  };
  // Rebuilds a nested object from the paths. The subscript creates missing levels on the way, so
  // two moments can be compared as single JSON values.
  const auto liveOnly = [&] {
    Json live = Json::object();
    const LiveMembers members = screen.liveView().value();
    for (const LiveMember& member : members) {
      Json* at = &live;
      for (const std::string& name : member.path) at = &(*at)[name];
      *at = member.value;
    }
    return live;
  };
  Json restBefore = rest();
  Json liveBefore = liveOnly();
  // Runs on through all the calls of frames and is not restarted, so the index keeps rising as the
  // view switches. The board moves on multiples of three, and a restart would repeat the same
  // indices.
  int dataIndex = 0;
  const auto frames = [&](int count, int countPlan, bool concentric) {
    for (int i = 0; i < count; ++i, ++dataIndex) {
      const int changesBefore = changes;
      // changes counts both kinds of report and liveChanges just the live ones, so the difference
      // is the number of whole changes.
      const int wholeBefore = changes - liveChanges;
      machineSays({{"dataType", "StatusInfo"},
                   {"dataIndex", dataIndex},
                   {"data",
                    {{"rule",
                      {{"isIn", concentric ? 1 : 0}, {"isOut", concentric ? 0 : 1}, {"countPlan", countPlan},
                       {"realPos", 300 + 7 * i}, {"power", 40 + 3 * i}, {"powerMax", 90}, {"speed", 0.5 + 0.01 * i},
                       {"pull", 12.5}, {"pos", 0.3}, {"coast", 0.4}, {"energe", 2 * i}, {"rfd", 11}}}}}});
      const Json restNow = rest();
      const Json liveNow = liveOnly();
      // No whole change was reported for this frame, so the console would compare live members
      // alone. Whatever else differs from the view before the frame would be lost to the page.
      if (changes - liveChanges == wholeBefore) {
        EXPECT_EQ(restNow, restBefore) << "frame " << dataIndex;
      }
      // The other direction: a live member that moved must have raised a report of some kind.
      // Without one the page would go on showing the old value.
      if (liveNow != liveBefore) {
        EXPECT_GT(changes, changesBefore) << "frame " << dataIndex << " moved unreported";
      }
      restBefore = restNow;
      liveBefore = liveNow;
    }
  };
  // A switch is a member's action, a whole change: the comparison starts afresh after it.
  const auto toggle = [&] {
    act("handledToggle");
    // Lets the timers started by the switch run out before the new baselines are taken, so what
    // they change is not blamed on the next frame.
    loop.advance(600);
    restBefore = rest();
    liveBefore = liveOnly();
  };
  // Covers both directions of repetition 1 on the board, then repetition 1 and the change to
  // repetition 2 on the trajectory, then repetition 2 after switching back. Twelve frames contain
  // four multiples of three, so the board moves several times in each run.
  frames(12, 1, true);
  frames(12, 1, false);
  toggle();
  frames(12, 1, true);
  frames(12, 2, true);
  toggle();
  frames(12, 2, false);
  EXPECT_GT(liveChanges, 0);  // the frames did go the live way
}

TEST_F(TrainingTest, EnteringClearsTheStoresKeepsAwakeAndTakesTheTargetAsANumber) {
  // Leaves a repetition in the store as an earlier set might, so that the empty list below proves
  // that opening clears it.
  store.mutateColumn([](ColumnModule& c) { c.addColumnData({{"countPlan", 1}}); });
  TrainingController& screen = open();
  EXPECT_TRUE(store.column().columnDataList().empty());
  EXPECT_EQ(keepAwake.calls, std::vector<bool>{true});
  EXPECT_EQ(screen.maxCount(), 16);
  EXPECT_EQ(screen.parameters().uniqueCode(), "M03");  // found past the empty entry
  const Json header = screen.header().view();
  // toText yields JSON text, which is why the expected path carries its own quotation marks.
  EXPECT_EQ(toText(screen.view()["header"]["title"]["icon"]), "\"/static/image/header/training.svg\"");
  (void)header;

  navigator.redirectTo("pages/home/index");
  // Leaving gives the display back exactly once. The whole list is compared, so a second request
  // or release would fail too.
  EXPECT_EQ(keepAwake.calls, (std::vector<bool>{true, false}));
}

TEST_F(TrainingTest, APlanSetStartsFromThePlansValuesAndTarget) {
  signInWithPlan();
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=5&active=2");
  // 30 and 12 come from the plan. The mode's own defaults of 20 and 10 would show that the plan
  // was ignored.
  EXPECT_DOUBLE_EQ(screen.parameters().find("powerIn")->value, 30);
  EXPECT_DOUBLE_EQ(screen.parameters().find("powerOut")->value, 12);
  EXPECT_EQ(screen.maxCount(), 5);
  EXPECT_EQ(screen.goalForm().count, 5);  // the goal the machine judges the set by is the plan's too
  act("stopTraining");
  EXPECT_EQ(sentOfType("stopTraining").at(0)["targetData"]["count"], 5);
  act("historyDetail", {{"button", "continue"}});
  loop.advance(1000);
  act("closeTraining");
  // No repetition has been done against a target of 5, so the end asks first and nothing is sent
  // until this confirmation.
  act("exitConfirm");
  EXPECT_EQ(sentOfType("closeTraining").at(0)["targetData"]["count"], 5);
  EXPECT_EQ(screen.view()["count"], (Json{{"current", 0}, {"max", 5}}));
}

TEST_F(TrainingTest, AFitnessTestStartsOnPeakSpeedAndReappliesItsChoiceWhenTheTrajectoryFirstOpens) {
  TrainingController& screen = open("pages/training/index?uniqueCode=M01&count=16&active=0");
  // Opening a fitness test selects one indicator for the columns and makes no other call. The axis
  // choices wait until the trajectory is first in view.
  EXPECT_EQ(centreCalls, std::vector<std::string>{"column maxSpeed"});
  centreCalls.clear();
  act("handledToggle");
  EXPECT_EQ(screen.toggle(), "scatter");
  // The calls come after the switch has had a moment to take effect. "shown" comes first, and the
  // choice made on opening is then applied again together with both axes.
  loop.advance(100);
  EXPECT_EQ(centreCalls, (std::vector<std::string>{"shown", "column maxSpeed", "x coast", "y speed"}));
  loop.advance(500);
  // Back to the board and to the trajectory a second time, with half a second between the presses.
  // The axis choice must not be applied again, or it would overwrite what the member has picked
  // meanwhile.
  act("handledToggle");
  loop.advance(500);
  act("handledToggle");
  loop.advance(200);
  EXPECT_EQ(screen.toggle(), "scatter");
  EXPECT_EQ(std::count(centreCalls.begin(), centreCalls.end(), "x coast"), 1);  // only on the first switch

  screen.modifyRuleM01("pull");
  // The new test mode is sent like a changed box, after the settle time, while the vertical axis
  // follows the chosen mode.
  loop.advance(500);
  auto sent = sentOfType("modifyPowerOrSpeed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["data"]["testMode"], "pull");
  EXPECT_EQ(centreCalls.back(), "y pull");
}

TEST_F(TrainingTest, APressStillSettlingIsSentAtOnceWhenTheSettingsScreenTakesTheSettleSlot) {
  navigator.setFactory(routes::setting, [this](const Route&) {
    return std::make_unique<SettingController>(services, SettingParts{link, store, api, "1.4.2"});
  });
  TrainingController& screen = open();
  ASSERT_DOUBLE_EQ(screen.parameters().find("powerIn")->value, 20);
  screen.pressParameter("powerIn", 1);
  // Short of the half second a press takes to settle, so the change is still waiting when the
  // other screen opens.
  loop.advance(200);
  EXPECT_TRUE(sentOfType("modifyPowerOrSpeed").empty());
  // The settings screen loads the visitor's record and schedules its sliders' rest handler.
  ASSERT_TRUE(navigator.navigateTo(routes::setting));
  // The clock has not moved since the navigation, so this message was sent by the take-over itself
  // and not by the timer running out.
  auto sent = sentOfType("modifyPowerOrSpeed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["data"]["powerIn"], 21);  // what the screen showed, not the 20 running before
  // Long enough for both settle times. The training change must not go out a second time, and
  // taking over the slot must not cost the settings screen its own message.
  loop.advance(600);
  EXPECT_EQ(sentOfType("modifyPowerOrSpeed").size(), 1u);
  EXPECT_EQ(sentOfType("modifySetting").size(), 1u);  // the settings screen's own send still comes
}

TEST_F(TrainingTest, FivePressesWithinHalfASecondSendOneChangeWithTheFinalValueInKilograms) {
  global.powerUnit = "lb";
  TrainingController& screen = open();
  // 20 kg is 44.09 lb, shown with one decimal. The unit is set before opening because the boxes
  // are converted when they are filled.
  EXPECT_DOUBLE_EQ(screen.parameters().find("powerIn")->value, 44.1);
  // Five presses 90 ms apart take 450 ms, so nothing may have gone out when the loop ends.
  for (int i = 0; i < 5; ++i) {
    act("step", {{"name", "powerIn"}, {"direction", 1}});
    loop.advance(90);
  }
  EXPECT_TRUE(sentOfType("modifyPowerOrSpeed").empty());
  loop.advance(500);
  const auto sent = sentOfType("modifyPowerOrSpeed");
  ASSERT_EQ(sent.size(), 1u);
  // The boxes are in pounds and the message in kilograms. 44.1 plus five presses is 49.1 lb, which
  // is 22.271387 kg. powerOut was not touched, yet goes out as 9.979033 and not 10, because it is
  // converted back from the 22.0 lb on display. Values the mode does not have are sent as null,
  // and a visitor has userId 0.
  EXPECT_EQ(toText(sent[0]),
            R"({"userId":0,"dataType":"modifyPowerOrSpeed","data":{"code":3,"testMode":null,"powerIn":22.271387,)"
            R"("powerOut":9.979033,"speedIn":1,"speedOut":1,"elasticRatio":null,"resistanceRatio":null}})");

  // A unit change made in the settings screen reaches the boxes on the next show.
  global.powerUnit = "kg";
  screen.onShow();
  // The 22.271387 kg sent before is shown again in kilograms with one decimal.
  EXPECT_DOUBLE_EQ(screen.parameters().find("powerIn")->value, 22.3);
}

// A finger on "+" of the CON strength while a second one switches the fitness test to measuring
// strength (the boxes vanish under the first finger) and back: the hold ends with its box, and
// whatever the page does afterwards, renewals of the ended hold bring nothing back.
TEST_F(TrainingTest, AHeldPressEndsWithItsBoxWhenCoveredAndWhenThePageStopsRenewing) {
  TrainingController& screen = open("pages/training/index?uniqueCode=M01&count=16&active=0");
  const auto powerIn = [&] { return screen.parameters().find("powerIn")->value; };
  act("holdStart", {{"hold", 1}, {"name", "powerIn"}, {"direction", 1}});
  // The first step is taken on pressing, without waiting for a repeat. It is a whole 1, although
  // this mode delivers powerIn with a step of 0.1.
  EXPECT_DOUBLE_EQ(powerIn(), 21);
  loop.advance(250);
  act("holdRenew", {{"hold", 1}});
  EXPECT_DOUBLE_EQ(powerIn(), 22);
  // Measuring strength takes the box away and measuring speed brings it back. Both happen before
  // the clock moves, so no repeat runs in between, and still the hold must not survive.
  act("modifyRuleM01", {{"testMode", "pull"}});
  act("modifyRuleM01", {{"testMode", "speed"}});
  // Twenty seconds of renewals for a hold that has already ended. A renewal may extend a running
  // hold but must not start one.
  for (int i = 0; i < 80; ++i) {
    loop.advance(250);
    act("holdRenew", {{"hold", 1}});
  }
  EXPECT_DOUBLE_EQ(powerIn(), 22);
  EXPECT_FALSE(screen.holding());
  auto sent = sentOfType("modifyPowerOrSpeed");
  // The press, its repeat and the two changes of test mode all fall within one settle time, so a
  // single message carries the final state.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["data"]["powerIn"], 22);

  // A hold whose stop never arrives ends after a second without renewal.
  act("holdStart", {{"hold", 2}, {"name", "powerIn"}, {"direction", 1}});
  // Far longer than the one second a hold lasts without renewal. The limit of 27 leaves room for
  // five steps up from 22: the press itself and four more within that second.
  loop.advance(20000);
  EXPECT_FALSE(screen.holding());
  EXPECT_LE(powerIn(), 27);

  // Pause covers the boxes: the hold ends at the next repeat, renewed or not.
  const double before = powerIn();
  act("holdStart", {{"hold", 3}, {"name", "powerIn"}, {"direction", -1}});
  // Called straight after the press, so the one step down has been taken and the boxes are covered
  // before the first repeat is due. Eight renewals over two seconds add nothing.
  screen.stopTraining();
  for (int i = 0; i < 8; ++i) {
    loop.advance(250);
    act("holdRenew", {{"hold", 3}});
  }
  EXPECT_DOUBLE_EQ(powerIn(), before - 1);
  EXPECT_FALSE(screen.holding());
}

// A value delivered outside its limits takes no press: the buttons say so.
TEST_F(TrainingTest, TheButtonsOfABoxShowWhatAPressWillDo) {
  Json modes = modeList();
  // 150 lies above the maximum of 100. Pressing minus is refused as well, although it would lead
  // towards the permitted range.
  modes[2]["factor"]["powerIn"] = param(150, 1, 0, 100);
  cache.setFitnessModeList(modes);
  TrainingController& screen = open();
  const Json view = screen.view();
  for (const Json& box : view["parameters"]["boxes"]) {
    if (box["name"] != "powerIn") continue;
    EXPECT_EQ(box["canMinus"], false);
    EXPECT_EQ(box["canPlus"], false);
  }
  EXPECT_FALSE(screen.pressParameter("powerIn", -1));
}

TEST_F(TrainingTest, TheBoardMovesAfterTheFirstPullOnEveryThirdSampleWithTheCountLoweredByDeletions) {
  TrainingController& screen = open();
  // Index 3 is a multiple of three, so only the missing pull can be what keeps the board still.
  sample(3, 0);
  EXPECT_FALSE(screen.startPullFlag());
  EXPECT_TRUE(centreCalls.empty());
  // The flags come as text and as a number other than 1, and the frame still counts as moving. The
  // zero sent as "0" must be read as a number, and 2 is as good as 1.
  machineSays({{"dataType", "StatusInfo"},
               {"dataIndex", 4},
               {"data", {{"rule", {{"isIn", "0"}, {"isOut", 2}, {"countPlan", 1}}}}}});
  EXPECT_TRUE(screen.startPullFlag());
  EXPECT_EQ(store.realtime().countPlanList(), std::vector<std::int64_t>{1});
  EXPECT_EQ(centreCalls, std::vector<std::string>{"moving 1"});  // no board: 4 is not a multiple of 3
  centreCalls.clear();
  sample(6, 1);
  // On the board the moving call comes first and the update second. The order is part of what is
  // checked.
  EXPECT_EQ(centreCalls, (std::vector<std::string>{"moving 1", "update 1"}));

  for (int i = 1; i <= 3; ++i) repetition(i);
  screen.getIndex("getIndex-longtap", 0);
  screen.deleteDataConfirm();
  centreCalls.clear();
  // The machine says 4 while one repetition is deleted. The trajectory keeps the machine's number,
  // "moving 4", and the board gets 4 - 1 = 3.
  machineSays({{"dataType", "StatusInfo"},
               {"data", {{"rule", {{"isIn", 1}, {"isOut", 0}, {"countPlan", 4}}}, {"rule2", {{"countPlan", 4}}}}}});
  EXPECT_EQ(centreCalls, (std::vector<std::string>{"moving 4", "update 3"}));  // no dataIndex counts as 0

  // In the trajectory view every moving sample refreshes it.
  act("handledToggle");
  centreCalls.clear();
  // Index 7 would not move the board, yet the trajectory is refreshed. Index 8 is at rest with
  // isIn 0 and adds no call.
  sample(7, 1, 4);
  sample(8, 0, 4);
  EXPECT_EQ(centreCalls, std::vector<std::string>{"moving 4 shown"});
}

// Numbers no machine means: an index or count past what an integer holds is no index or count,
// and a sample without a usable repetition number still shows its values on the board.
TEST_F(TrainingTest, UnusableIndicesAndCountsFromTheMachineAreReadAsMissing) {
  TrainingController& screen = open();
  // One repetition is deleted so that a corrected count can be told from the raw one: 3 becomes 2,
  // while a count that cannot be used is passed on unchanged.
  for (int i = 1; i <= 2; ++i) repetition(i);
  screen.getIndex("getIndex-longtap", 0);
  screen.deleteDataConfirm();
  centreCalls.clear();
  const auto live = [&](Json dataIndex, Json countPlan) {
    Json message = {{"dataType", "StatusInfo"},
                    {"data", {{"rule", {{"isIn", 1}, {"isOut", 0}, {"power", 40}}}}}};
    if (!dataIndex.is_null()) message["dataIndex"] = dataIndex;
    if (!countPlan.is_null()) message["data"]["rule"]["countPlan"] = countPlan;
    machineSays(message);
  };
  // All three lie outside the range of a 64-bit integer, the last just above 9.22e18 and sent as
  // text. Converting such a double directly is undefined in C++, so the range has to be checked
  // first. Read as 0 the index is a multiple of three, which is why the board moves each time.
  live(1e20, 3);  // no usable index counts as 0
  live(-1e300, 3);
  live("9.3e18", 3);
  EXPECT_EQ(centreCalls, (std::vector<std::string>{"moving 3", "update 2", "moving 3", "update 2", "moving 3",
                                                   "update 2"}));
  centreCalls.clear();
  live(3, 1e20);  // the board takes the count as it came, uncorrected
  // The indices 3, 6 and 9 are all due for the board, so each frame shows how its count is
  // treated. 2.5 reaches the board as 1 once the deletion is taken off, but opens no repetition of
  // its own: the list still holds just the 3 from before.
  live(6, nullptr);
  live(9, 2.5);
  EXPECT_EQ(centreCalls, (std::vector<std::string>{"update 100000000000000000000", "update null", "update 1"}));
  EXPECT_EQ(store.realtime().countPlanList(), std::vector<std::int64_t>{3});
  EXPECT_EQ(screen.countPlan(), 3);
}

TEST_F(TrainingTest, AlarmsFollowTheLatestListEvenWhilePaused) {
  TrainingController& screen = open();
  screen.stopTraining();
  // Sent during a pause. The alarm reaches the header while the same frame's repetition is
  // dropped, so the alarm must be read before live data is turned away.
  machineSays({{"dataType", "StatusInfo"},
               {"data", {{"rule", {{"isIn", 1}, {"isOut", 0}, {"countPlan", 1}}}, {"alarm", {{{"name", "DoorOpened"}}}}}}});
  EXPECT_EQ(screen.header().view()["alarm"]["texts"].size(), 1u) << toText(screen.header().view()["alarm"]);
  EXPECT_TRUE(store.realtime().countPlanList().empty());
  // The list in a message replaces the one before it, so an empty list takes the alarm down.
  machineSays({{"dataType", "StatusInfo"}, {"data", {{"rule", {{"isIn", 0}, {"isOut", 0}, {"countPlan", 1}}}, {"alarm", Json::array()}}}});
  EXPECT_TRUE(screen.header().view()["alarm"]["texts"].empty());
}

TEST_F(TrainingTest, DeletingRepetitionTwoOfFiveCountsFourThenTheNextSummaryCountsFive) {
  signInWithPlan();
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=16&active=2");
  for (int i = 1; i <= 5; ++i) repetition(i);
  EXPECT_EQ(screen.currentCount(), 5);

  // Positions count from 0. With five bars, -1 and 5 are the nearest values outside, and neither
  // may open the question.
  screen.getIndex("getIndex-longtap", -1);
  EXPECT_FALSE(screen.deleteDataModelFlag());
  screen.getIndex("getIndex-longtap", 5);  // past the bars
  EXPECT_FALSE(screen.deleteDataModelFlag());
  // A plain tap uses the same entry point but shows the repetition, while a long tap asks whether
  // to delete it.
  screen.getIndex("getIndex", 1);
  EXPECT_EQ(centreCalls.back(), "show 1");

  texts.setLocale("en");
  screen.getIndex("getIndex-longtap", 1);
  ASSERT_TRUE(screen.deleteDataModelFlag());
  // Position 1 is the second bar, so the question names 2.
  EXPECT_EQ(screen.view()["deleteConfirm"]["text"], "Are you sure you want to delete the 2 training data?");
  screen.deleteDataCancel();
  EXPECT_FALSE(screen.deleteDataModelFlag());
  EXPECT_EQ(screen.currentCount(), 5);

  screen.getIndex("getIndex-longtap", 1);
  screen.deleteDataConfirm();
  EXPECT_EQ(screen.currentCount(), 4);
  EXPECT_EQ(screen.deleteDataCount(), 1);
  EXPECT_EQ(centreCalls.back(), "rebuild");
  EXPECT_EQ(store.column().columnDataList().size(), 4u);
  // The list holds the machine's number of the repetition, 2, and not its position, 1. The machine
  // and the service know the repetition by that number.
  EXPECT_EQ(store.column().getDeleteCountPlanList(), std::vector<Json>{2});
  ASSERT_EQ(cloudPaths(), std::vector<std::string>{"/api/fitness/paid/data"});
  EXPECT_EQ(toText(*parseJson(*http.sent()[0].request.body)),
            R"({"userId":27,"planId":501,"dataType":"deleteData","data":2})");

  // The machine goes on to 6 as if nothing had been deleted. 6 less one deletion is 5.
  repetition(6);
  EXPECT_EQ(screen.currentCount(), 5);
  screen.stopTraining();
  // The deleted numbers travel with the pause message, so the machine can leave them out of its
  // table too.
  EXPECT_EQ(sentOfType("stopTraining").at(0)["data"], Json::array({2}));
}

TEST_F(TrainingTest, TheTargetNoticeFiresOnEqualityOnly) {
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=3&active=0");
  repetition(1);
  repetition(2);
  EXPECT_EQ(sound.beeps, 0);
  repetition(3);
  EXPECT_EQ(sound.beeps, 1);
  // The volume is raised for the notice, so that it can be heard during a set.
  EXPECT_EQ(sound.raisedTo, std::vector<double>{0.8});
  EXPECT_EQ(toastText(), "目标完成，请结束训练");
  loop.advance(2999);
  EXPECT_EQ(toastText(), "目标完成，请结束训练") << "the notice stands three seconds";
  loop.advance(1);
  EXPECT_EQ(toastText(), "");
  // Count 4 is past the target of 3. A test for "at least" in place of equality would sound again
  // here.
  repetition(4);
  EXPECT_EQ(sound.beeps, 1);
  // A deletion followed by a new repetition reaches the target again.
  screen.getIndex("getIndex-longtap", 0);
  // This brings the count from 4 back to 3, equal to the target, but only a new repetition gives
  // notice. After the second deletion repetition 5 counts as 5 - 2 = 3 and sounds again.
  screen.deleteDataConfirm();
  EXPECT_EQ(sound.beeps, 1);
  screen.getIndex("getIndex-longtap", 0);
  screen.deleteDataConfirm();
  repetition(5);
  EXPECT_EQ(screen.currentCount(), 3);
  EXPECT_EQ(sound.beeps, 2);

  // A goal count already reached gives no notice, nor does the next repetition.
  GoalRecord goals;
  goals.count = 3;
  // The goal is set to a count already reached and stays silent. Repetition 6 then counts as 4 and
  // is past it.
  screen.submitGoal2(goals);
  repetition(6);
  EXPECT_EQ(sound.beeps, 2);
}

TEST_F(TrainingTest, PauseDropsLiveDataShowsDashesThenTheInterimTableAndContinueResumes) {
  TrainingController& screen = open();
  repetition(1);
  act("stopTraining");
  ASSERT_TRUE(screen.stopTrainingFlag());
  const Json pause = sentOfType("stopTraining").at(0);
  // The whole text is compared because the machine needs the goals even if the member has set
  // none: these are the defaults, with the count taken from the address.
  EXPECT_EQ(toText(pause),
            R"({"dataType":"stopTraining","data":[],"targetData":{"count":16,"power":6500,"energe":1650,"pull":240,)"
            R"("pos":50,"speed":10,"rfd":10500,"coast":10},"userId":0})");
  Json results = screen.view()["results"];
  EXPECT_EQ(results["mode"], "stop");
  // The machine has not answered yet, so the cells hold dashes rather than zeros that could pass
  // for results.
  EXPECT_EQ(results["rows"][0]["cells"][1]["text"], "-");

  repetition(2);
  sample(3, 1, 2);
  EXPECT_EQ(screen.currentCount(), 1);
  EXPECT_TRUE(store.realtime().countPlanList().empty());

  // The machine sends "-nan" as text where it has no average. It is shown as 0.0.
  machineSays({{"dataType", "stopTraining"},
               {"data", {{{"type", "power"}, {"targetVal", 6500}, {"avgVal", "-nan"}}}}});
  results = screen.view()["results"];
  EXPECT_EQ(results["rows"][0]["cells"][1]["text"], "6500");
  EXPECT_EQ(results["rows"][0]["cells"][5]["text"], "0.0");

  act("historyDetail", {{"button", "save"}});  // not offered while paused
  EXPECT_TRUE(screen.stopTrainingFlag());
  act("historyDetail", {{"button", "continue"}});
  EXPECT_FALSE(screen.stopTrainingFlag());
  EXPECT_EQ(sentOfType("cancelStopTraining").size(), 1u);
  EXPECT_FALSE(screen.view()["results"]["show"].get<bool>());
  repetition(3);
  // The count follows the machine's number less the deletions, not the number of summaries filed.
  // Repetition 2 was dropped during the pause, yet after repetition 3 the count is 3.
  EXPECT_EQ(screen.currentCount(), 3);
}

// The machine was slow to answer a pause: its interim table comes after the set went on and
// must not replace the final one, on screen or in what is kept.
TEST_F(TrainingTest, InterimResultsThatComeWhenTheSetIsNotPausedAreIgnored) {
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=1&active=1");
  repetition(1);
  act("stopTraining");
  act("historyDetail", {{"button", "continue"}});
  machineSays({{"dataType", "stopTraining"}, {"data", {{{"type", "count"}, {"allVal", 0}}}}});
  EXPECT_TRUE(screen.tableData().empty());
  loop.advance(1000);
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 1}}}}});
  // Comes within the second between success and the results. Together with the one below it covers
  // both moments at which a late table could replace the final one.
  machineSays({{"dataType", "stopTraining"}, {"data", {{{"type", "count"}, {"allVal", 0}}}}});
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  machineSays({{"dataType", "stopTraining"}, {"data", {{{"type", "count"}, {"allVal", 0}}}}});
  // Row 7 is the count and cell 6 its total, so "1" shows that the final table stands.
  EXPECT_EQ(screen.view()["results"]["rows"][7]["cells"][6]["text"], "1");
  act("historyDetail", {{"button", "save"}});
  loop.runReady();
  EXPECT_EQ(cache.getTrainHistoryList()[0]["tableData"], (Json{{{"type", "count"}, {"allVal", 1}}}));
}

// A visitor's Save on a full disk says it could not be saved instead of "Saved".
TEST_F(TrainingTest, AVisitorsSaveThatCannotBeStoredSaysSo) {
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=1&active=1");
  repetition(1);
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 1}}}}});
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  // Writing fails from here on, not earlier, so that the save itself is what goes wrong and the
  // set before it runs normally.
  keyValues.failWrites(true);
  act("historyDetail", {{"button", "save"}});
  EXPECT_EQ(toastText(), "训练历史无法保存在本机");
  texts.setLocale("en");
  EXPECT_EQ(texts.t("historyDetail.notSaved"), "The training history could not be saved on this console");
}

TEST_F(TrainingTest, EndingShortOfTheTargetAsksFirstAndTwoPressesStartOneExchange) {
  TrainingController& screen = open();
  for (int i = 1; i <= 3; ++i) repetition(i);
  act("closeTraining");
  // Three of sixteen repetitions are done, so the press opens the question and sends nothing yet.
  EXPECT_TRUE(screen.exitModelFlag());
  screen.exitCancel();
  EXPECT_FALSE(screen.exitModelFlag());
  EXPECT_TRUE(sentOfType("closeTraining").empty());

  // Keeps the next press clear of the tap guard, which would otherwise drop it as part of the tap
  // before.
  loop.advance(1000);
  act("closeTraining");
  act("exitConfirm");
  act("closeTraining");  // the second press of a double tap
  loop.advance(400);
  act("closeTraining");
  EXPECT_EQ(sentOfType("closeTraining").size(), 1u);
  EXPECT_TRUE(screen.closeTrainingFlag());
  EXPECT_FALSE(screen.exitModelFlag());
}

// Each case ends the exchange in another way. The screen must then be usable again: no closing
// state, no running poll, and a notice that tells a refusal by the machine from a network failure.
TEST_F(TrainingTest, TheEndExchangeReportsFailuresAndPollsWhileTheLinkIsUp) {
  struct Case {
    const char* what;
    std::function<void(TrainingTest&)> fail;
    const char* toast;
    std::size_t closeMessages;
  };
  const Case cases[] = {
      {"machine failed", [](TrainingTest& t) { t.machineSays({{"dataType", "closeTraining"}, {"result", "failed"}}); },
       "结束训练失败，请重试", 1},
      {"machine failed2", [](TrainingTest& t) { t.machineSays({{"dataType", "closeTraining"}, {"result", "failed2"}}); },
       "结束训练失败，网络异常，请5s后重试", 1},
      {"link lost before a check", [](TrainingTest& t) {
         t.loop.advance(8000);  // one check goes out
         t.transport.breakConnection();
         t.loop.advance(8000);
       },
       "结束训练失败，网络异常，请5s后重试", 1},
  };
  for (const Case& c : cases) {
    TrainingTest& t = *this;
    // An earlier case may have broken the connection, and the sent list is emptied so that the
    // counts belong to this case alone.
    t.transport.accept();
    t.transport.clearSent();
    TrainingController& screen = t.open("pages/training/index?uniqueCode=M03&count=1&active=0");
    t.repetition(1);
    t.act("closeTraining");
    EXPECT_TRUE(screen.closeTrainingFlag()) << c.what;
    EXPECT_TRUE(screen.closePollRunning()) << c.what;
    c.fail(t);
    EXPECT_FALSE(screen.closeTrainingFlag()) << c.what;
    EXPECT_FALSE(screen.closePollRunning()) << c.what;
    EXPECT_EQ(t.toastText(), c.toast) << c.what;
    EXPECT_EQ(t.sentOfType("closeTraining").size(), c.closeMessages) << c.what;
    // Leaves room for a poll that was not stopped to show itself. In the last case the one check
    // sent before the link broke must stay the only one.
    t.loop.advance(20000);
  }
  EXPECT_EQ(sentOfType("closeTrainingCheck").size(), 1u);
}

// An end the machine never answers: three checks, then Retry or Cancel. Cancel keeps the set
// with what the console holds: its repetition summaries over the last table the machine sent.
TEST_F(TrainingTest, AnUnansweredEndOffersRetryThenCancelKeepsTheSetWithTheConsolesResults) {
  loop.advance(3'600'000);
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=3&active=1");
  const auto summary = [&](int countPlan, double maxIn, double avgIn, double avgOut) {
    machineSays({{"dataType", "PlanInfo"},
                 {"data",
                  {{"rule",
                    {{"countPlan", countPlan}, {"maxPowerIn", maxIn}, {"maxPowerOut", -50}, {"avgPowerIn", avgIn},
                     {"avgPowerOut", avgOut}, {"maxSpeedIn", 1.2}, {"maxRfdIn", 900}}}}}});
  };
  // Outgoing power comes with a negative sign. The three summaries average 70 in and -50 out,
  // which the table below shows as the magnitude 50.
  summary(1, 100, 60, -40);
  act("stopTraining");
  // The interim table is ignored once the set goes on, but it is kept as a basis: its strength
  // maximum of 31 appears in the final results because the summaries carry no strength.
  machineSays({{"dataType", "stopTraining"},
               {"data", {{{"type", "pull"}, {"maxVal", 31}}, {{"type", "count"}, {"allVal", 1}}}}});
  act("historyDetail", {{"button", "continue"}});
  summary(2, 120, 80, -60);
  summary(3, 90, 70, -50);
  loop.advance(1000);
  act("closeTraining");
  ASSERT_TRUE(screen.closeTrainingFlag());
  // The checks go out after 8, 16 and 24 seconds. The choice is offered one interval later, at 32,
  // so that the third check still has its time to be answered.
  loop.advance(24000);
  EXPECT_EQ(sentOfType("closeTrainingCheck").size(), 3u);
  EXPECT_FALSE(screen.view()["ending"]["stalled"].get<bool>());
  act("endCancel");  // not offered yet
  EXPECT_TRUE(screen.closeTrainingFlag());
  loop.advance(8000);
  Json ending = screen.view()["ending"];
  EXPECT_TRUE(ending["show"].get<bool>());
  EXPECT_TRUE(ending["stalled"].get<bool>());
  EXPECT_EQ(ending["retry"], "重试");
  EXPECT_EQ(ending["cancel"], "取消");
  loop.advance(40000);
  EXPECT_EQ(sentOfType("closeTrainingCheck").size(), 3u);

  // Retry checks at once instead of waiting 8 seconds first, so 24 seconds are enough to reach the
  // choice again, not 32.
  act("endRetry");
  EXPECT_EQ(sentOfType("closeTrainingCheck").size(), 4u);
  loop.advance(24000);
  ASSERT_TRUE(screen.endStalled());
  act("endCancel");
  EXPECT_FALSE(screen.closeTrainingFlag());
  EXPECT_FALSE(screen.closePollRunning());
  ASSERT_TRUE(screen.historyDetailShow());
  // inVal is the mean of 60, 80 and 70, outVal the magnitude of the mean of -40, -60 and -50,
  // avgVal 60 lies midway between them, and maxVal is the highest of 100, 120 and 90. The speed
  // averages are null because the summaries did not contain them. The pull row is taken over from
  // the interim table, and the count row is made afresh in place of the old one.
  EXPECT_EQ(toText(screen.tableData()),
            R"([{"type":"pull","maxVal":31},)"
            R"({"type":"power","targetVal":6500,"inVal":70,"outVal":50,"avgVal":60,"maxVal":120},)"
            R"({"type":"speed","targetVal":10,"inVal":null,"outVal":null,"avgVal":null,"maxVal":1.2},)"
            R"({"type":"rfd","targetVal":10500,"maxVal":900},)"
            R"({"type":"count","targetVal":3,"allVal":3,"finishVal":"yes"}])");
  const Json rows = screen.view()["results"]["rows"];
  EXPECT_EQ(rows[0]["cells"][4]["text"], "120");  // power MAX
  EXPECT_EQ(rows[1]["cells"][4]["text"], "31");   // strength MAX, from the interim table

  // The machine's late answer does not replace what the member sees and keeps.
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 9}}}}});
  loop.advance(2000);
  EXPECT_EQ(screen.tableData().back()["allVal"], 3);
  act("historyDetail", {{"button", "save"}});
  loop.runReady();
  EXPECT_EQ(topRoute(), "pages/home/index");
  const Json history = cache.getTrainHistoryList();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["currentCount"], 3);
  EXPECT_EQ(history[0]["tableData"].back()["finishVal"], "yes");
}

// A member's plan set whose end was given up still reaches the service through the outbox.
// Nothing can be written (a full disk) from before the plan's set: the plan held in memory still
// makes it a plan set, its close still goes to the service, and the plan ends for this run.
TEST_F(TrainingTest, APlanSetOnAStoreThatKeepsNothingIsStillClosedAtTheService) {
  // Comes before the sign-in, so that the token, the member and the plan are never written and
  // exist in memory alone.
  keyValues.failWrites(true);
  signInWithPlan();
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=5&active=2");
  repetition(1);
  act("closeTraining");
  act("exitConfirm");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 1}}}}});
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  act("historyDetail", {{"button", "save"}});
  loop.runReady();
  ASSERT_EQ(cloudPaths(), std::vector<std::string>{"/api/fitness/TrainingAction/close"});
  EXPECT_EQ(parseJson(*http.sent()[0].request.body)->at("planId"), 501);
  EXPECT_TRUE(cache.getPlanInfo().is_null());
}

TEST_F(TrainingTest, AMembersPlanSetWhoseEndWasGivenUpIsUploadedWithTheConsolesTable) {
  signInWithPlan();
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=5&active=2");
  repetition(1);
  act("closeTraining");
  act("exitConfirm");
  // Three checks of 8 seconds and the interval after the last one, which is when Cancel starts to
  // be accepted.
  loop.advance(32000);
  act("endCancel");
  ASSERT_TRUE(screen.historyDetailShow());
  act("historyDetail", {{"button", "save"}});
  loop.runReady();
  ASSERT_EQ(cloudPaths(), std::vector<std::string>{"/api/fitness/TrainingAction/close"});
  const Json body = *parseJson(*http.sent()[0].request.body);
  EXPECT_EQ(body["planId"], 501);
  // The row is built by the console: one repetition out of the plan's five, hence "no".
  EXPECT_EQ(toText(body["tableData"].back()), R"({"type":"count","targetVal":5,"allVal":1,"finishVal":"no"})");
  EXPECT_TRUE(cache.getPlanInfo().is_null());
}

TEST_F(TrainingTest, EndingWithTheLinkDownFailsAtOnceAndSendsNothing) {
  // With a target of 0 the set is not short of its target, so the press goes straight to the end
  // without the question.
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=0&active=0");
  transport.breakConnection();
  // Emptied after the break, so that a single message sent by the attempt would show up.
  transport.clearSent();
  act("closeTraining");
  EXPECT_FALSE(screen.closeTrainingFlag());
  EXPECT_EQ(toastText(), "结束训练失败，网络异常，请5s后重试");
  EXPECT_TRUE(transport.sent().empty());
}

TEST_F(TrainingTest, SuccessWaitsASettledSecondThenShowsResultsOrGoesHomeWithNoRepetition) {
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=1&active=2");
  repetition(1);
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 1}}}}});
  loop.advance(800);
  // The second success arrives at 800 ms and starts the second again. The results are therefore
  // due at 1800 ms, after the further 800 and 200 below, and not at 1000.
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 1}}}}});
  loop.advance(800);
  EXPECT_FALSE(screen.historyDetailShow());  // the second success started the wait again
  EXPECT_TRUE(screen.closeTrainingFlag());
  loop.advance(200);
  EXPECT_TRUE(screen.historyDetailShow());
  EXPECT_FALSE(screen.closeTrainingFlag());
  EXPECT_FALSE(screen.closePollRunning());
  EXPECT_FALSE(screen.startPullFlag());
  EXPECT_EQ(screen.view()["results"]["mode"], "training");
  EXPECT_EQ(screen.view()["results"]["rows"][7]["cells"][6]["text"], "1");
  // Strength is labelled in the unit the machine was given.
  EXPECT_EQ(screen.view()["results"]["rows"][1]["cells"][0]["text"], "力量(kg)");
  // The label is worked out whenever the view is asked for, so a change of unit shows on results
  // that are already open.
  global.powerUnit = "lb";
  EXPECT_EQ(screen.view()["results"]["rows"][1]["cells"][0]["text"], "力量(lb)");
  global.powerUnit = "kg";

  // The same with every repetition deleted: straight home, no results.
  opened.clear();
  TrainingController& again = open("pages/training/index?uniqueCode=M03&count=1&active=2");
  repetition(1);
  again.getIndex("getIndex-longtap", 0);
  again.deleteDataConfirm();
  act("closeTraining");
  act("exitConfirm");
  // "ok" is accepted like "success", and a missing table does no harm because no results are shown
  // for a set without repetitions.
  machineSays({{"dataType", "closeTraining"}, {"result", "ok"}, {"data", nullptr}});
  loop.advance(1000);
  EXPECT_EQ(topRoute(), "pages/home/index");
  EXPECT_EQ(opened.back(), "pages/home/index?active=2");
}

TEST_F(TrainingTest, AVisitorsSaveKeepsTheSetLocallyAndDeleteKeepsNothing) {
  loop.advance(3'600'000);
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=2&active=1");
  for (int i = 1; i <= 2; ++i) repetition(i);
  act("closeTraining");
  // The text "-nan" is turned into "0.0" before the set is kept, not merely when it is displayed,
  // as the stored record below shows.
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "power"}, {"avgVal", "-nan"}}}}});
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  act("historyDetail", {{"button", "save"}});
  EXPECT_EQ(toastText(), "已保存");
  loop.runReady();
  EXPECT_EQ(topRoute(), "pages/home/index");
  EXPECT_EQ(opened.back(), "pages/home/index?active=1");
  const Json history = cache.getTrainHistoryList();
  ASSERT_EQ(history.size(), 1u);
  // The end time can be compared exactly because the clock has stood still since the results
  // appeared: runReady carries out waiting work without moving it.
  EXPECT_EQ(toText(history[0]),
            R"({"planType":"M03","planName":"CON Training","trainingEndTime":")" + formatDateTime(loop.wallNow()) +
                R"(","totalCount":2,"currentCount":2,"speedIn":1,"speedOut":1,"powerIn":20,"powerOut":10,)"
                R"("tableData":[{"type":"power","avgVal":"0.0"}]})");
  EXPECT_TRUE(http.sent().empty());
  EXPECT_TRUE(store.column().columnDataList().empty());

  // A second set that ends with Delete. The history must still hold just the first.
  TrainingController& second = open("pages/training/index?uniqueCode=M03&count=1&active=1");
  repetition(1);
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", Json::array()}});
  loop.advance(1000);
  ASSERT_TRUE(second.historyDetailShow());
  act("historyDetail", {{"button", "delete"}});
  loop.runReady();
  EXPECT_EQ(cache.getTrainHistoryList().size(), 1u);
}

// The service has no place for a member's set outside a plan: Save keeps it on this station
// under the member, says so, and sends nothing. A plan set goes to the service alone.
TEST_F(TrainingTest, AMembersSetOutsideAPlanIsKeptOnThisStationAndSaveSaysSaved) {
  cache.setToken("tok-27");
  cache.setUserInfo({{"userId", 27}, {"nickName", "Ada"}});
  loop.advance(3'600'000);
  // One more than the twenty sets kept for a member. The loop number is stored as the total, so
  // after the last round 0 has gone, 1 is the oldest and 20 the newest.
  for (int set = 0; set < 21; ++set) {
    TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=1&active=1");
    repetition(1);
    act("closeTraining");
    machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", set}}}}});
    loop.advance(1000);
    ASSERT_TRUE(screen.historyDetailShow());
    act("historyDetail", {{"button", "save"}});
    EXPECT_EQ(toastText(), "已保存");
    loop.runReady();
    ASSERT_EQ(topRoute(), "pages/home/index");
  }
  const Json kept = cache.getMemberTrainHistoryList(27);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front()["tableData"][0]["allVal"], 1) << "the oldest went first";
  EXPECT_EQ(toText(kept.back()),
            R"({"planType":"M03","planName":"CON Training","trainingEndTime":")" + formatDateTime(loop.wallNow()) +
                R"(","totalCount":1,"currentCount":1,"speedIn":1,"speedOut":1,"powerIn":20,"powerOut":10,)"
                R"("tableData":[{"type":"count","allVal":20}]})");
  EXPECT_TRUE(cache.getTrainHistoryList().empty()) << "not the visitor's list";
  EXPECT_TRUE(cache.getMemberTrainHistoryList(31).empty());
  EXPECT_TRUE(http.sent().empty());

  // A plan set: uploaded, not kept here.
  cache.setPlanInfo({{"planId", 501}, {"totalCount", 1}});
  TrainingController& plan = open("pages/training/index?uniqueCode=M03&count=1&active=2");
  repetition(1);
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", Json::array()}});
  loop.advance(1000);
  ASSERT_TRUE(plan.historyDetailShow());
  act("historyDetail", {{"button", "save"}});
  EXPECT_EQ(toastText(), "已保存");
  loop.runReady();
  EXPECT_EQ(cache.getMemberTrainHistoryList(27).size(), 20u);
  EXPECT_EQ(cloudPaths(), std::vector<std::string>{"/api/fitness/TrainingAction/close"});
}

TEST_F(TrainingTest, AMembersPlanSetIsUploadedOnLeavingAndThePlanCleared) {
  signInWithPlan();
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=1&active=2");
  repetition(1);
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 1}}}}});
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  // Delete does not withhold a plan set. The service still gets its close with the table, the plan
  // is cleared, and nothing goes into the visitor's list.
  act("historyDetail", {{"button", "delete"}});
  loop.runReady();
  ASSERT_EQ(cloudPaths(), std::vector<std::string>{"/api/fitness/TrainingAction/close"});
  EXPECT_EQ(toText(*parseJson(*http.sent()[0].request.body)),
            R"({"userId":27,"planId":501,"tableData":[{"type":"count","allVal":1}]})");
  EXPECT_TRUE(cache.getPlanInfo().is_null());
  EXPECT_TRUE(cache.getTrainHistoryList().empty());
  EXPECT_EQ(topRoute(), "pages/home/index");
}

TEST_F(TrainingTest, GoalsFromTheHeaderReplaceTheTargetAndTravelWithPauseAndEnd) {
  TrainingController& screen = open();
  screen.header().act("openUserMenu", Json::object());
  screen.header().act("goal", Json::object());
  ASSERT_TRUE(screen.goalDialog().shown());
  // 0 is just below the permitted 1 to 300. The dialog stays open, so the member can correct the
  // entry.
  act("goalSubmit", {{"form", {{"count", "0"}}}});
  EXPECT_EQ(toastText(), "目标次数范围为1~300");
  EXPECT_TRUE(screen.goalDialog().shown());
  act("goalSubmit", {{"form", {{"count", "4"}, {"energe", "1"}, {"power", "2"}, {"pull", "3"}, {"speed", "4"},
                               {"coast", "5"}, {"pos", "6"}, {"rfd", "7.5"}}}});
  EXPECT_FALSE(screen.goalDialog().shown());
  EXPECT_FALSE(screen.header().userMenuShown());
  EXPECT_EQ(screen.maxCount(), 4);
  EXPECT_EQ(centreCalls.back(), "goals 4");
  act("stopTraining");
  // The texts from the form have become numbers, and the order of the keys is that of the goal
  // record, not of the form.
  EXPECT_EQ(toText(sentOfType("stopTraining").at(0)["targetData"]),
            R"({"count":4,"power":2,"energe":1,"pull":3,"pos":6,"speed":4,"rfd":7.5,"coast":5})");
}

TEST_F(TrainingTest, LateRepliesAndTimersAfterLeavingDoNothing) {
  open();
  // Leaves a change waiting to settle, and the next two lines leave an end under way, so that both
  // timers are pending when the screen goes.
  act("step", {{"name", "powerIn"}, {"direction", 1}});
  act("closeTraining");
  act("exitConfirm");
  navigator.redirectTo("pages/home/index");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", Json::array()}});
  // Longer than the settle time and two poll intervals. A timer still running would act on a
  // screen that no longer exists. The waiting change is dropped here, unlike when the settings
  // screen opens on top.
  loop.advance(20000);
  EXPECT_TRUE(sentOfType("modifyPowerOrSpeed").empty());
  EXPECT_TRUE(sentOfType("closeTrainingCheck").empty());
  EXPECT_EQ(topRoute(), "pages/home/index");
}

TEST_F(TrainingTest, LeavingGivesBackItsClaimOnMachineMessagesButNotASuccessors) {
  open();
  ASSERT_TRUE(link.hasMessageListener());
  navigator.redirectTo("pages/home/index");
  EXPECT_FALSE(link.hasMessageListener()) << "nothing listens for a screen that has gone";

  open();
  int heard = 0;
  // A new listener takes the place of the old one. The leaving screen must give up the claim only
  // if it is still its own, or it would silence the screen that comes after it.
  link.onMsg([&](const Json&, MachineLink&) { ++heard; });  // the next screen, built before this one goes
  navigator.redirectTo("pages/home/index");
  ASSERT_TRUE(link.hasMessageListener());
  machineSays({{"dataType", "DeviceStatus"}, {"alarm", Json::array()}});
  EXPECT_EQ(heard, 1);
}


// ---------------------------------------------------------------- velocity-loss stop

namespace {

// One step of a set: a repetition with its mean CON speed, a deletion (position counted from 1),
// a pause, or going on after it.
struct SetStep {
  // value depends on the kind: the speed for a repetition, where a negative number means that the
  // message leaves the speed out, and the position for a deletion. Pause and resume do not use it.
  enum Kind { rep, del, pause, resume } kind;
  double value = 0;
};
SetStep rep(double speed) { return {SetStep::rep, speed}; }
SetStep del(int position) { return {SetStep::del, static_cast<double>(position)}; }
SetStep pause() { return {SetStep::pause}; }
SetStep resume() { return {SetStep::resume}; }

// A whole rig per case: sounds, toasts and the tap guard start afresh.
struct FreshTraining final : TrainingTest {
  // The fixture is abstract until TestBody exists, so this empty one makes it possible to create
  // it as a plain object inside another test. gtest does not run SetUp for such an object, so
  // everything it needs is prepared by the constructor.
  void TestBody() override {}
};

}  // namespace

TEST_F(TrainingTest, AVelocityLossGoalWarnsNearItAndEndsTheSetAtIt) {
  struct Case {
    const char* what;
    std::optional<int> goal;
    std::vector<SetStep> steps;
    std::string shown;  // the last "VL" figure
    int warnings;
    bool ended;
  };
  // The warning comes shortly before the goal: for 20 a loss of 15 warns and 13 does not, and for
  // 10 a loss of 5 warns. A loss equal to the goal ends the set. In doubles 1.0 - 0.8 falls just
  // short of 0.2, so the pause case also depends on the loss being rounded before it is compared.
  const Case cases[] = {
      // Against the fastest repetition so far, not the first: 0.78 is 22 % below 1.0, 2.5 % below 0.8.
      {"best later than the first", 20, {rep(0.8), rep(1.0), rep(0.9), rep(0.82), rep(0.78)}, "VL 22 %", 1, true},
      // The deleted 1.0 no longer counts: 0.78 is 13 % below the 0.9 left (22 % below 1.0).
      {"a deleted best", 20, {rep(1.0), rep(0.9), del(1), rep(0.78)}, "VL 13 %", 0, false},
      {"the best deleted after the newest", 20, {rep(1.0), rep(0.9), rep(0.88), del(1)}, "VL 2 %", 0, false},
      // Summaries during a pause are not filed; the best of before the pause still counts after it.
      {"a pause", 20, {rep(1.0), pause(), rep(0.5), resume(), rep(0.85), rep(0.80)}, "VL 20 %", 1, true},
      {"the goal off", std::nullopt, {rep(1.0), rep(0.7), rep(0.5)}, "", 0, false},
      {"a repetition without its speed", 10, {rep(1.0), rep(-1), rep(0.95)}, "VL 5 %", 1, false},
  };
  for (const Case& c : cases) {
    FreshTraining t;
    TrainingController& screen = t.open();
    if (c.goal) {
      // The goal goes through the dialog as a member would set it. The form is checked as a whole,
      // so the other boxes are filled too, and the count of 16 stays out of reach so that its
      // notice adds no beep.
      screen.openGoalDialog();
      t.act("goalSubmit", {{"form", {{"count", "16"}, {"energe", "0"}, {"power", "0"}, {"pull", "0"}, {"speed", "0"},
                                     {"coast", "0"}, {"pos", "0"}, {"rfd", "0"}, {"velocityLoss", *c.goal}}}});
      ASSERT_FALSE(screen.goalDialog().shown()) << c.what << ": " << t.toastText();
    }
    int countPlan = 0;
    for (const SetStep& step : c.steps) {
      switch (step.kind) {
        case SetStep::rep: {
          // Counts on during a pause as well, as the machine would, although the screen drops that
          // summary.
          Json rule{{"countPlan", ++countPlan}, {"maxPowerIn", 100}};
          if (step.value >= 0) rule["avgSpeedIn"] = step.value;
          t.machineSays({{"dataType", "PlanInfo"}, {"data", {{"rule", rule}}}});
          break;
        }
        case SetStep::del:
          // The steps count from 1 as in the case comments, while the screen's positions count
          // from 0.
          t.act("getIndex", {{"type", "getIndex-longtap"}, {"position", static_cast<int>(step.value) - 1}});
          t.act("deleteDataConfirm");
          break;
        case SetStep::pause:
          t.act("stopTraining");
          break;
        case SetStep::resume:
          t.act("historyDetail", {{"button", "continue"}});
          t.loop.advance(1000);
          break;
      }
    }
    EXPECT_EQ(screen.view()["velocityLoss"]["text"], c.shown) << c.what;
    // One beep for each warning and one for the end. Further repetitions near the goal must not
    // repeat the warning.
    EXPECT_EQ(t.sound.beeps, c.warnings + (c.ended ? 1 : 0)) << c.what;
    EXPECT_EQ(screen.velocityLossStop(), c.ended) << c.what;
    // The end goes as End and its confirmation would send it: no question, one exchange.
    EXPECT_EQ(t.sentOfType("closeTraining").size(), c.ended ? 1u : 0u) << c.what;
    EXPECT_FALSE(screen.exitModelFlag()) << c.what;
    EXPECT_EQ(screen.closeTrainingFlag(), c.ended) << c.what;
  }
}

TEST_F(TrainingTest, ASetEndedOnVelocityLossSaysSoInItsResultsAndItsKeptRecord) {
  TrainingController& screen = open();
  screen.openGoalDialog();
  act("goalSubmit", {{"form", {{"count", "16"}, {"energe", "0"}, {"power", "0"}, {"pull", "0"}, {"speed", "0"},
                               {"coast", "0"}, {"pos", "0"}, {"rfd", "0"}, {"velocityLoss", "30"}}}});
  ASSERT_FALSE(screen.goalDialog().shown());
  // The losses against the best of 1.0 are 10, 26 and 31 percent. With a goal of 30 the third
  // repetition warns and the fourth ends the set.
  const double speeds[] = {1.0, 0.9, 0.74, 0.69};
  for (int i = 0; i < 4; ++i) {
    machineSays({{"dataType", "PlanInfo"},
                 {"data", {{"rule", {{"countPlan", i + 1}, {"maxPowerIn", 100}, {"avgSpeedIn", speeds[i]}}}}}});
    if (i == 2) {
      EXPECT_EQ(toastText(), "速度正在下降，接近速度损失目标：VL 26 %");
    }
  }
  EXPECT_EQ(toastText(), "已达到速度损失目标，结束训练：VL 31 %");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 4}}}}});
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  EXPECT_EQ(screen.view()["results"]["note"], "因速度损失结束训练：VL 31 %");
  act("historyDetail", {{"button", "save"}});
  loop.runReady();
  const Json kept = cache.getTrainHistoryList().at(0);
  EXPECT_EQ(kept["stopReason"], "velocityLoss");
  // Keeps the loss actually reached, 31, and not the goal of 30.
  EXPECT_EQ(kept["velocityLoss"], 31);
  // The peers hear the end as they always did.
  EXPECT_EQ(toText(sentOfType("closeTraining").at(0)["targetData"]),
            R"({"count":16,"power":0,"energe":0,"pull":0,"pos":0,"speed":0,"rfd":0,"coast":0})");
}

TEST_F(TrainingTest, AFailedEndOnVelocityLossLetsTheSetGoOnAndTheNextRepetitionTryAgain) {
  TrainingController& screen = open();
  screen.openGoalDialog();
  // Just the velocity loss, without the boxes beside it: the form is refused and the dialog stays
  // open.
  act("goalSubmit", {{"form", {{"velocityLoss", 10}}}});
  EXPECT_TRUE(screen.goalDialog().shown());  // the typed boxes are still checked
  act("goalSubmit", {{"form", {{"count", "16"}, {"energe", "0"}, {"power", "0"}, {"pull", "0"}, {"speed", "0"},
                               {"coast", "0"}, {"pos", "0"}, {"rfd", "0"}, {"velocityLoss", 10}}}});
  for (double speed : {1.0, 0.8}) {
    const int countPlan = static_cast<int>(store.column().columnDataList().size()) + 1;
    machineSays({{"dataType", "PlanInfo"},
                 {"data", {{"rule", {{"countPlan", countPlan}, {"maxPowerIn", 100}, {"avgSpeedIn", speed}}}}}});
  }
  // The failure clears the reason for the stop along with the closing state. If it stayed, a set
  // ended later by hand would be recorded as stopped by velocity loss.
  machineSays({{"dataType", "closeTraining"}, {"result", "failed"}});
  EXPECT_FALSE(screen.closeTrainingFlag());
  EXPECT_FALSE(screen.velocityLossStop());
  loop.advance(2000);
  // 0.7 is 30 percent below the best of 1.0, so the goal of 10 is still exceeded and a second end
  // message goes out.
  machineSays({{"dataType", "PlanInfo"}, {"data", {{"rule", {{"countPlan", 3}, {"maxPowerIn", 100}, {"avgSpeedIn", 0.7}}}}}});
  EXPECT_TRUE(screen.velocityLossStop());
  EXPECT_EQ(sentOfType("closeTraining").size(), 2u);
}

TEST(GoalDialogVelocityLoss, OnlyTheOfferedStepsPass) {
  // There are two levels of optional. An empty outer one means that the value is refused, and an
  // empty inner one means that the goal is accepted as off. 10, "25" and 50.0 pass as number, text
  // and whole double, 5 and 55 lie outside the range, and 12 and 22.5 fall between the steps.
  const std::pair<Json, std::optional<std::optional<int>>> cases[] = {
      {nullptr, std::optional<int>()}, {"", std::optional<int>()},   {"off", std::optional<int>()},
      {10, 10},                        {"25", 25},                   {50.0, 50},
      {5, std::nullopt},               {55, std::nullopt},           {12, std::nullopt},
      {22.5, std::nullopt},            {"x", std::nullopt},          {Json::array(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(GoalDialog::readVelocityLoss(value), expected) << toText(value);
  }
}

// ---------------------------------------------------------------- rest between sets

TEST_F(TrainingTest, TheRestStartsWhenTheResultsShowRunsOnAtHomeAndANewSetEndsIt) {
  MemberPreferences visitors;
  visitors.restSeconds = 45;
  // Written under 0, the visitor's id, and before the screen opens.
  visitors.write(cache, 0);
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=1&active=1");
  repetition(1);
  act("stopTraining");  // a pause's results are no rest
  EXPECT_FALSE(rest.running());
  act("historyDetail", {{"button", "continue"}});
  loop.advance(1000);
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 1}}}}});
  // The success has arrived but the results are still a second away. The rest counts from the
  // moment they show, so that the member sees the full 45 seconds.
  EXPECT_FALSE(rest.running());
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  EXPECT_EQ(screen.view()["rest"]["text"], "休息 0:45");
  loop.advance(5000);
  EXPECT_EQ(screen.view()["rest"]["text"], "休息 0:40");
  // It holds nothing back: Save goes home at once, and the rest goes on there.
  act("historyDetail", {{"button", "save"}});
  loop.runReady();
  EXPECT_EQ(topRoute(), "pages/home/index");
  // Still 40 after going home, since runReady did not move the clock and the timer was neither
  // stopped nor restarted.
  EXPECT_EQ(rest.remainingSeconds(), 40);
  open();
  EXPECT_FALSE(rest.running());
  EXPECT_EQ(sound.beeps, 1);  // the target count's, no end of a rest
}

// ---------------------------------------------------------------- a set's data to the phone

TEST_F(TrainingTest, SendToPhoneShowsTheSetsCodeOverTheResultsUntilClosed) {
  TrainingController& screen = open("pages/training/index?uniqueCode=M03&count=2&active=1");
  for (int i = 1; i <= 2; ++i) {
    machineSays({{"dataType", "PlanInfo"},
                 {"data", {{"rule", {{"countPlan", i}, {"maxPowerIn", 100 + i}, {"avgSpeedIn", 0.5}}}}}});
  }
  act("closeTraining");
  machineSays({{"dataType", "closeTraining"}, {"result", "success"}, {"data", {{{"type", "count"}, {"allVal", 2}}}}});
  loop.advance(1000);
  ASSERT_TRUE(screen.historyDetailShow());
  EXPECT_EQ(screen.view()["results"]["phone"]["show"], false);
  act("historyDetail", {{"button", "phone"}});
  const Json phone = screen.view()["results"]["phone"];
  ASSERT_EQ(phone["show"], true);
  const std::string content = phone["content"].get<std::string>();
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // content begins: a marker with a format number, then the mode, then the date.
  EXPECT_EQ(content.rfind("velmork-set,1\nmode,M03\ndate,", 0), 0u) << content;
  // One line for each repetition, with its number, peak power and mean speed. Values the machine
  // did not send leave their place empty, so the columns keep their positions.
  EXPECT_NE(content.find("\nrep,1,101,,,,,,0.5,,,\nrep,2,102,,,,,,0.5,,,\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nrow,count,,,,,,2,\n"), std::string::npos) << content;
  // As many rows as characters in a row: the code is a square.
  EXPECT_EQ(phone["rows"].size(), phone["rows"][0].get<std::string>().size());
  // Under the code the table's buttons are out of reach; closing it gives them back.
  act("historyDetail", {{"button", "save"}});
  EXPECT_TRUE(screen.historyDetailShow());
  act("historyDetail", {{"button", "phoneClose"}});
  EXPECT_EQ(screen.view()["results"]["phone"]["show"], false);
  act("historyDetail", {{"button", "save"}});
  loop.runReady();
  EXPECT_EQ(topRoute(), "pages/home/index");
  // The kept record ends when the code said the set ended.
  EXPECT_NE(content.find("date," + cache.getTrainHistoryList()[0]["trainingEndTime"].get<std::string>()),
            std::string::npos);
}

// ---------------------------------------------------------------- spoken cues

TEST_F(TrainingTest, SpokenCuesSayEachCountTheTargetAndTheWarningUnlessAnAlarmStands) {
  struct Case {
    const char* what;
    bool switchedOn;
    bool english;
    bool alarm;
    std::vector<std::string> spoken;
  };
  // The count comes first and the rest is added to the same sentence: at repetition 2 the loss of
  // 16 percent, at repetition 3 the target. One utterance per repetition keeps the cues from
  // talking over each other.
  const Case cases[] = {
      {"off, as it starts", false, false, false, {}},
      {"on, in Chinese", true, false, false, {"zh:1", "zh:2，速度损失百分之16。", "zh:3，目标完成"}},
      {"on, in English", true, true, false, {"en:1", "en:2, velocity loss 16 percent", "en:3, target reached"}},
      {"on, with an alarm standing", true, false, true, {}},
  };
  for (const Case& c : cases) {
    FreshTraining t;
    MemberPreferences visitors;
    visitors.spokenCues = c.switchedOn;
    // Stored before the screen opens, as a visitor's preferences, because these sets are done
    // without signing in.
    visitors.write(t.cache, 0);
    if (c.english) t.texts.setLocale("en");
    TrainingController& screen = t.open("pages/training/index?uniqueCode=M03&count=3&active=1");
    screen.openGoalDialog();
    t.act("goalSubmit", {{"form", {{"count", "3"}, {"energe", "0"}, {"power", "0"}, {"pull", "0"}, {"speed", "0"},
                                   {"coast", "0"}, {"pos", "0"}, {"rfd", "0"}, {"velocityLoss", 20}}}});
    if (c.alarm) {
      // A frame at rest that brings an alarm. It stays in force through the summaries below, which
      // say nothing about alarms, and keeps the cues silent.
      t.machineSays({{"dataType", "StatusInfo"}, {"dataIndex", 1},
                     {"data", {{"rule", {{"isIn", 0}, {"isOut", 0}}}, {"alarm", Json::array({{{"name", "DoorOpened"}}})}}}});
    }
    // 0.84 is 16 percent below 1.0, near enough to the goal of 20 for a warning. 0.9 is just 10
    // percent below, so the last repetition speaks of the target alone.
    const double speeds[] = {1.0, 0.84, 0.9};
    for (int i = 0; i < 3; ++i) {
      t.machineSays({{"dataType", "PlanInfo"},
                     {"data", {{"rule", {{"countPlan", i + 1}, {"maxPowerIn", 100}, {"avgSpeedIn", speeds[i]}}}}}});
    }
    EXPECT_EQ(t.sound.spoken, c.spoken) << c.what;
    if (!c.spoken.empty()) {
      // Each at the level the target notice is heard at.
      EXPECT_EQ(std::count(t.sound.raisedTo.begin(), t.sound.raisedTo.end(), TrainingController::targetVolume),
                static_cast<long>(c.spoken.size()) + 2) << c.what;  // and the warning's and the target's
    }
  }
}

}  // namespace
}  // namespace velmork
