// The plan panel and the history panel of the home screen, driven through the home screen on
// the manual loop with the scripted cloud.
#include <gtest/gtest.h>

#include "pages/home/home_controller.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::cloudData;
using testing::cloudReply;

// Only M03 and M07 are known modes here, so a plan of type M04 has none. The default powerIn
// values, 25 and 10, differ from the 30 that `plan` carries, so a test can tell whose value went
// into a start.
Json modeList() {
  return Json::array({
      Json{{"uniqueCode", "M03"}, {"code", "c-M03"}, {"factor", {{"powerIn", {{"defaultVal", 25}}}}}},
      Json{{"uniqueCode", "M07"}, {"code", "c-M07"}, {"factor", {{"powerIn", {{"defaultVal", 10}}}}}},
  });
}

// The schedule and amount are taken as Json so that a case can pass null, a number or text. A
// group has two identities: the number `primaryKey`, which the plans call sends, and the text
// `planGroupId`, which the delete call sends. Key 5 gives 5 and "pg-5".
Json group(int key, const char* name, Json schedule, Json amount, const char* cover = "") {
  return {{"primaryKey", key},     {"planGroupId", "pg-" + std::to_string(key)}, {"pgName", name},
          {"mode", "Strength"},     {"planSchedule", std::move(schedule)},      {"planAmount", std::move(amount)},
          {"fileDynamic", {{"CoverPicture", cover}}}};
}

// The parameters mix numbers, a zero and nulls on purpose, so that one row covers both shown
// values and dashes. The record has no trainingEndTime; a test that sorts or shows by end time
// must add it.
Json plan(int id, const char* type, Json current, Json total, bool finished = false) {
  return {{"planId", id},          {"userId", 27},       {"planType", type},      {"createTime", "2026-11-02 18:30:00"},
          {"currentCount", std::move(current)}, {"totalCount", std::move(total)}, {"recordFlag", finished},
          {"powerIn", 30},         {"powerOut", 0},      {"speedIn", nullptr},    {"speedOut", 0.6},
          {"elasticRatio", 12},    {"resistanceRatio", nullptr}};
}

// A refusal is an answer whose body says success false and brings a message, while `failed` is an
// HTTP error without a usable body. The panels treat the two differently in places, so tests often
// run both.
const HttpOutcome refused = cloudReply({{"success", false}, {"msg", "服务繁忙"}, {"data", nullptr}});
const HttpOutcome failed = HttpOutcome::reply(502, "");

class PanelTest : public ::testing::Test, public testing::ScreenRig {
 protected:
  // The modes go into the cache before a screen exists, because a panel picks them up when it is
  // built. A test that needs other modes changes the cache before it opens the screen.
  PanelTest() {
    cache.setFitnessModeList(modeList());
    // The navigator owns the screen it gets from this factory; `home` is noted just before the
    // ownership is handed over and changes with every new home screen.
    navigator.setFactory(routes::home, [this](const Route& route) {
      auto screen = std::make_unique<HomeController>(services, HomeParts{link, store, api, outbox, clipboard, sound, {}}, route);
      home = screen.get();
      return screen;
    });
  }
  void signIn() { cache.setUserInfo({{"userId", 27}, {"nickname", "Lena"}}); }
  // Relies on the redirect running the factory before it returns, as `home` is dereferenced at
  // once.
  HomeController& open(std::string_view url) {
    navigator.redirectTo(url);
    return *home;
  }
  // Answers the newest request to `path` still waiting; returns its body.
  Json answer(std::string_view path, const HttpOutcome& outcome) {
    const auto& sent = http.sent();
    // Going from the newest to the oldest matters where several calls to one path are waiting. A
    // request that was already answered makes `http.answer` return false, and the walk goes on to
    // an older one.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (!it->request.url.ends_with(std::string("/api/fitness") + std::string(path))) continue;
      // The body is copied before the answer goes out, and the iterator is not touched after a
      // delivered answer, so requests sent by a handler cannot disturb the walk.
      Json body = it->request.body ? *parseJson(*it->request.body) : Json(nullptr);
      if (!http.answer(it->id, outcome)) continue;
      // Runs the work the answer has queued, so the caller can look at the view straight away.
      loop.runReady();
      return body;
    }
    // This marks the test as failed but does not stop it; the null returned then also fails a
    // comparison with an expected body.
    ADD_FAILURE() << "no request to " << path << " waits";
    return nullptr;
  }
  // Counts answered and waiting requests alike, since the rig was made. The history and the plans
  // of a group share the path /fitnessPlan/list/limit, so both add to its count.
  std::size_t requests(std::string_view path) const {
    return std::count_if(http.sent().begin(), http.sent().end(),
                         [&](const auto& s) { return s.request.url.ends_with(path); });
  }
  // `panel` must name an action the home screen has, as the spec is used without a null check. The
  // arguments pass `checkArgs` first, as a call from the page would have to; if they do not fit,
  // the assertion leaves this helper only, the action does not run and the test goes on.
  void act(std::string_view panel, const std::string& name, const Json& args = Json::object()) {
    const ActionSpec* spec = home->action(panel);
    const Json call{{"name", name}, {"args", args}};
    ASSERT_FALSE(checkArgs(spec->args, call));
    spec->run(call);
  }
  // Returns a copy of the state at this moment. A Json kept from it does not follow later changes,
  // so tests call this again after each step.
  Json planView() const { return home->view()["plan"]; }
  Json historyView() const { return home->view()["history"]; }
  std::string toastText() const { return toast.current() ? toast.current()->text : ""; }

  // A member's plan panel showing two groups and the first group's plans.
  PlanPanel& memberPanelWithPlans() {
    // The order of the answers is fixed: the plans are asked for only after the groups have come,
    // with the first group's key. Answering the history first leaves the plans' call as the only
    // one waiting on the path they share.
    signIn();
    open("pages/home/index?active=2");
    answer("/fitnessPlan/list/limit", cloudData(Json::array()));  // the history, loaded with the screen
    answer("/fitnessPlanGroup/list/limit",
           cloudData({group(5, "Legs", 1, 3, "http://127.0.0.1:7500/cover/5.svg"), group(6, "Core", nullptr, 0)}));
    // One row for each situation: 11 has no count yet, 12 is under way at 3 of 10, and 13 is
    // finished and of type M04, which `modeList` lacks.
    answer("/fitnessPlan/list/limit",
           cloudData({plan(11, "M03", nullptr, 12), plan(12, "M07", 3, 10), plan(13, "M04", 10, 10, true)}));
    return *home->planPanel();
  }

  // Not owned. Null until the first `open`, then the home screen built last.
  HomeController* home = nullptr;
};

// ------------------------------------------------------------------ plan panel

TEST_F(PanelTest, AVisitorSeesOnlyTheHintWithoutRefreshOrCall) {
  // Nobody is signed in, so even the history call that goes out with a member's screen must be
  // absent below.
  open("pages/home/index?active=2");
  const Json view = planView();
  EXPECT_EQ(view["hint"], "请在APP中添加训练计划");
  EXPECT_EQ(view["refresh"]["show"], false);
  EXPECT_TRUE(view["groups"].empty());
  EXPECT_TRUE(http.sent().empty());
}

// Loading takes two calls in a row, groups and then plans, and busy has to span both without a
// gap. It is therefore checked before the groups come, between the two answers, and after the
// plans.
TEST_F(PanelTest, AMemberSeesGroupsAndTheFirstGroupsPlansBusyUntilThePlansArrive) {
  signIn();
  open("pages/home/index?active=2");
  answer("/fitnessPlan/list/limit", cloudData(Json::array()));
  ASSERT_NE(home->planPanel(), nullptr);
  EXPECT_EQ(planView()["loaded"], false);
  EXPECT_EQ(planView()["hint"], "");  // neither cards nor hint while the first answer is awaited
  EXPECT_EQ(planView()["refresh"]["busy"], true);

  const Json groupsAsked = answer("/fitnessPlanGroup/list/limit",
                                  cloudData({group(5, "Legs", 1, 3, "http://c/5.svg"), group(6, "Core", nullptr, 0)}));
  // The whole body is compared, so an additional field would fail as well as a wrong one.
  EXPECT_EQ(groupsAsked, (Json{{"userId", 27}, {"limit", 100}, {"offset", 0}}));
  EXPECT_EQ(planView()["refresh"]["busy"], true);
  const Json plansAsked = answer("/fitnessPlan/list/limit", cloudData(Json::array({plan(11, "M03", nullptr, 12)})));
  EXPECT_EQ(plansAsked, (Json{{"userId", 27}, {"planGroupId", 5}, {"limit", 100}, {"offset", 0}}));
  EXPECT_EQ(planView()["refresh"]["busy"], false);

  const Json view = planView();
  // A group with a cover keeps it, and the one without gets the panel's default picture.
  EXPECT_EQ(view["groups"][0]["cover"], "http://c/5.svg");
  EXPECT_EQ(view["groups"][1]["cover"], PlanPanel::defaultGroupPicture);
  EXPECT_EQ(view["groups"][0]["progress"], "完成度1/3");
  // 1 of 3 is 33.3 percent and is cut to a whole number.
  EXPECT_EQ(view["groups"][0]["percent"], 33);
  EXPECT_EQ(view["groups"][0]["chosen"], true);
  EXPECT_EQ(view["groups"][1]["chosen"], false);
  EXPECT_EQ(view["plans"][0]["title"], "向心训练");
  EXPECT_EQ(view["plans"][0]["pairs"][0][0], (Json{{"label", "向心力"}, {"value", "30"}}));
}

TEST_F(PanelTest, GroupProgressCountAndParameterRules) {
  struct Case {
    Json schedule, amount;
    int percent;
  };
  // Null on either side gives 0, and a zero amount must not lead to a division: 3/0 is 0 too. More
  // done than planned is capped, so 12/10 gives 100. Fractions are cut and not rounded: 2/3 is
  // 66.7 and gives 66. Numbers sent as text count as numbers, so "3"/"4" gives 75.
  for (const Case& c : std::vector<Case>{{nullptr, 4, 0},
                                         {2, nullptr, 0},
                                         {0, 0, 0},
                                         {3, 0, 0},
                                         {12, 10, 100},
                                         {1, 3, 33},
                                         {2, 3, 66},
                                         {"3", "4", 75}}) {
    SCOPED_TRACE(toText(c.schedule) + "/" + toText(c.amount));
    EXPECT_EQ(PlanPanel::groupProgress(group(1, "g", c.schedule, c.amount)), c.percent);
  }
  // Without a current count the total is left out as well: "0", not "0/10".
  EXPECT_EQ(PlanPanel::countText(plan(1, "M03", nullptr, 10)), "0");
  EXPECT_EQ(PlanPanel::countText(plan(1, "M03", 3, 10)), "3/10");
  // Zero means "not set" in each of its forms, as do null and empty text, and shows as a dash. A
  // whole number stored as a float loses its decimals, so 30.0 reads "30", while 0.6 and 12.5 stay
  // as they are.
  for (const auto& [value, shown] : std::vector<std::pair<Json, std::string>>{
           {nullptr, "-"}, {0, "-"}, {0.0, "-"}, {"0", "-"}, {"", "-"}, {30, "30"}, {30.0, "30"}, {0.6, "0.6"},
           {12.5, "12.5"}}) {
    EXPECT_EQ(PlanPanel::parameterText(value), shown) << toText(value);
  }
}

TEST_F(PanelTest, PlanRowsShowCountsDashesAndFinishedOrGo) {
  memberPanelWithPlans();
  const Json plans = planView()["plans"];
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0]["count"], "0");
  EXPECT_EQ(plans[1]["count"], "3/10");
  // Flattening the pairs gives the order in which the page shows them: power in and out, speed in
  // and out, then elasticity and resistance. The plan's 30, 0, null, 0.6, 12 and null become the
  // six texts below.
  Json values = Json::array();
  for (const Json& pair : plans[0]["pairs"])
    for (const Json& line : pair) values.push_back(line["value"]);
  EXPECT_EQ(values, (Json{"30", "-", "-", "0.6", "12", "-"}));
  EXPECT_EQ(plans[0]["finished"], false);
  EXPECT_EQ(plans[2]["finished"], true);
  EXPECT_EQ(planView()["finishedText"], "已完成");
}

TEST_F(PanelTest, GoStartsThePlanThroughTheHomeStartAndTrainingOpensOnThePlan) {
  transport.accept();
  memberPanelWithPlans();
  act("plan", "go", {{"index", 1}, {"key", 12}});
  EXPECT_EQ(cache.getPlanInfo()["planId"], 12);  // stored before the start went out
  ASSERT_EQ(transport.sent().size(), 1u);
  const Json start = *parseJson(transport.sent()[0]);
  EXPECT_EQ(start["planId"], 12);
  EXPECT_EQ(start["data"]["rule"]["code"], "c-M07");
  EXPECT_EQ(start["data"]["rule"]["powerIn"], 30);  // the plan's values, not the mode's defaults
  // The plan's own total is 10 and travels in the url checked below; the start message itself
  // carries 16.
  EXPECT_EQ(start["data"]["target"]["count"], 16);
  // The success answer has to arrive before the training page may open. The clock then moves on,
  // so that a delayed page change has happened by the time the url is read.
  transport.deliver(toText(Json{{"dataType", "startTraining"}, {"result", "success"}}));
  loop.advance(1000);
  EXPECT_EQ(opened.back(), "pages/training/index?active=2&count=10&uniqueCode=M07");
}

TEST_F(PanelTest, GoWithAnUnknownModeOrAFinishedPlanOrAStaleRowStartsNothing) {
  transport.accept();
  memberPanelWithPlans();
  act("plan", "go", {{"index", 2}, {"key", 13}});  // finished: the page shows no GO!
  // A tap sends the row's index and its key, and both must agree: row 1 holds plan 12, so key 11
  // does not match.
  act("plan", "go", {{"index", 1}, {"key", 11}});  // the row at 1 is another plan now
  EXPECT_TRUE(transport.sent().empty());
  // This start also proves that the two taps above were turned down for their rows and not because
  // nothing could be sent.
  act("plan", "go", {{"index", 0}, {"key", 11}});  // M03 is known...
  EXPECT_EQ(transport.sent().size(), 1u);

  cache.setFitnessModeList(Json::array({modeList()[0]}));  // ...M07 will not be, in a new panel
  home->onShow();  // stop the start under way
  // Leaving the plan panel and coming back builds a new one, which reads the shortened mode list
  // from the cache.
  home->switchPanel(0);
  home->switchPanel(2);
  answer("/fitnessPlanGroup/list/limit", cloudData(Json::array({group(5, "Legs", 1, 3)})));
  answer("/fitnessPlan/list/limit", cloudData(Json::array({plan(12, "M07", 3, 10)})));
  loop.advance(1000);
  act("plan", "go", {{"index", 0}, {"key", 12}});
  EXPECT_EQ(toastText(), "系统异常");
  // Still the one start of plan 11 from above.
  EXPECT_EQ(transport.sent().size(), 1u);
  // Plan 11 was stored by the first GO, so null shows two things: the stopped start took its plan
  // out of the cache, and the refused plan 12 was not put there.
  EXPECT_TRUE(cache.getPlanInfo().is_null());
}

// GO! passes the tap guard with a zero window: dropped while another guarded tap's window is
// open, and it holds nobody else back.
TEST_F(PanelTest, GoIsDroppedInsideAnotherTapsWindowAndBlocksNoTap) {
  transport.accept();
  memberPanelWithPlans();
  // The refresh opens the guard's window and both answers arrive without the clock moving. The
  // panel is no longer busy by then, so only the window can be what drops the next tap.
  act("plan", "refresh");
  answer("/fitnessPlanGroup/list/limit", cloudData(Json::array({group(5, "Legs", 1, 3)})));
  answer("/fitnessPlan/list/limit", cloudData(Json::array({plan(11, "M03", nullptr, 12)})));
  act("plan", "go", {{"index", 0}, {"key", 11}});
  EXPECT_TRUE(transport.sent().empty());
  loop.advance(PlanPanel::refreshWindowMs);
  act("plan", "go", {{"index", 0}, {"key", 11}});
  EXPECT_EQ(transport.sent().size(), 1u);
  // Checked without moving the clock: a GO that went through leaves the guard open at once.
  EXPECT_FALSE(tapGuard.closed());
}

TEST_F(PanelTest, RefreshTakesNoTapsWhileBusyAndEndsBusyOnEveryOutcome) {
  memberPanelWithPlans();
  act("plan", "refresh");
  EXPECT_EQ(planView()["refresh"]["busy"], true);
  // With the window over, only the busy state is left to stop the second tap.
  loop.advance(PlanPanel::refreshWindowMs);
  act("plan", "refresh");  // busy: no second call
  // One call from the first load and one from the first refresh.
  EXPECT_EQ(requests("/fitnessPlanGroup/list/limit"), 2u);

  answer("/fitnessPlanGroup/list/limit", refused);  // what was shown stays
  EXPECT_EQ(planView()["refresh"]["busy"], false);
  EXPECT_EQ(planView()["groups"].size(), 2u);
  EXPECT_EQ(planView()["plans"].size(), 3u);

  // The clock has not moved since the tap that was dropped for busy. That tap must not have opened
  // a window of its own, or this one would be dropped too and the answer below would find no
  // request.
  act("plan", "refresh");
  answer("/fitnessPlanGroup/list/limit", cloudData(Json::array({group(6, "Core", 0, 0)})));
  answer("/fitnessPlan/list/limit", failed);
  EXPECT_EQ(planView()["refresh"]["busy"], false);
  // The plans shown were of a group the strip no longer has: they are not left under its frame.
  EXPECT_EQ(planView()["plans"].size(), 0u);

  // Gets past the window of the refresh above, which did go through.
  loop.advance(PlanPanel::refreshWindowMs);
  act("plan", "refresh");
  // Null data counts as an empty list and not as a failure, so the hint is the one about adding
  // plans. A member keeps the refresh button here, while a visitor with the same hint has none.
  answer("/fitnessPlanGroup/list/limit", cloudData(nullptr));  // no groups any more
  EXPECT_EQ(planView()["refresh"]["busy"], false);
  EXPECT_EQ(planView()["hint"], "请在APP中添加训练计划");
  EXPECT_EQ(planView()["refresh"]["show"], true);
}

TEST_F(PanelTest, ChoosingAGroupLoadsItsPlansAndOnlyTheNewestAnswerCounts) {
  memberPanelWithPlans();
  act("plan", "choose", {{"index", 1}, {"key", 6}});
  // Both choices ask on the same path, so the id is the only way to answer the older request
  // later.
  const auto coreRequest = http.sent().back().id;
  act("plan", "choose", {{"index", 0}, {"key", 5}});
  EXPECT_EQ(planView()["groups"][0]["chosen"], true);
  // `answer` takes the newest waiting request, the one for "Legs", and leaves the one for "Core"
  // open.
  answer("/fitnessPlan/list/limit", cloudData(Json::array({plan(21, "M03", nullptr, 5)})));
  http.answer(coreRequest, cloudData(Json::array({plan(31, "M07", nullptr, 5)})));  // late answer for "Core"
  loop.runReady();
  ASSERT_EQ(planView()["plans"].size(), 1u);
  EXPECT_EQ(planView()["plans"][0]["key"], 21);
}

struct DeleteCase {
  const char* name;
  HttpOutcome outcome;
  // The text of the panel's own toast; empty means that none may show.
  std::string toast;
  // Whether the group list is asked for again once the delete is answered.
  bool reloads;
};

TEST_F(PanelTest, DeleteAskThenSucceedIsRefusedOrFails) {
  // A refusal shows the service's message through `cloudToasts` instead of a toast of the panel,
  // and still reloads the groups. A failed call brings the panel's own toast and leaves groups and
  // choice as they were.
  for (const DeleteCase& c : {DeleteCase{"success", cloudData(nullptr), "删除成功", true},
                              DeleteCase{"refusal", refused, "", true},
                              DeleteCase{"failure", failed, "删除失败", false}}) {
    SCOPED_TRACE(c.name);
    memberPanelWithPlans();
    // The second card is chosen and the first one deleted, so a change of the chosen index can be
    // seen: after a reload "Core" has moved from 1 to 0, and after a failure it is still at 1.
    act("plan", "choose", {{"index", 1}, {"key", 6}});
    answer("/fitnessPlan/list/limit", cloudData(Json::array()));
    act("plan", "delete", {{"index", 0}, {"key", 5}});
    EXPECT_EQ(planView()["deleteDialog"]["show"], true);
    EXPECT_EQ(planView()["groups"][1]["chosen"], true);  // the cross does not choose its card
    act("plan", "deleteCancel");
    EXPECT_EQ(planView()["deleteDialog"]["show"], false);
    act("plan", "delete", {{"index", 0}, {"key", 5}});
    act("plan", "deleteConfirm");
    EXPECT_EQ(planView()["deleteDialog"]["show"], false);
    // Taken in each round, because the requests of earlier rounds stay in the count.
    const std::size_t groupCalls = requests("/fitnessPlanGroup/list/limit");
    EXPECT_EQ(answer("/fitnessPlanGroup/delete", c.outcome), (Json{{"userId", 27}, {"planGroupId", "pg-5"}}));
    EXPECT_EQ(toastText(), c.toast);
    // Only the success toast has an icon; no toast at all counts as no icon. Both sides are thus
    // false for "success" and true for the other two.
    EXPECT_EQ(!toast.current() || toast.current()->icon.empty(), c.toast != "删除成功");
    // `name` is a C string, so one side is made a std::string to compare the text and not the
    // pointers.
    if (c.name == std::string("refusal")) {
      EXPECT_EQ(cloudToasts.shown.back(), "服务繁忙");
    }
    EXPECT_EQ(requests("/fitnessPlanGroup/list/limit"), groupCalls + (c.reloads ? 1 : 0));
    if (c.reloads) {
      answer("/fitnessPlanGroup/list/limit", cloudData(Json::array({group(6, "Core", 0, 0)})));
      answer("/fitnessPlan/list/limit", cloudData(Json::array()));
      EXPECT_EQ(planView()["groups"].size(), 1u);
      EXPECT_EQ(home->planPanel()->currentChooseIndex(), 0u);
    } else {
      EXPECT_EQ(planView()["groups"].size(), 2u);
      EXPECT_EQ(home->planPanel()->currentChooseIndex(), 1u);
    }
    // Lets the round's toast run out: the refusal round follows the success and expects none.
    loop.advance(5000);
  }
}

TEST_F(PanelTest, ThePanelIsBuiltAfreshOnEveryOpeningAndItsLateAnswersGoNowhere) {
  memberPanelWithPlans();
  // Leaves a plans request open, so that there is an answer that can come after the panel is gone.
  act("plan", "choose", {{"index", 1}, {"key", 6}});
  home->switchPanel(0);
  EXPECT_EQ(home->planPanel(), nullptr);
  EXPECT_TRUE(home->view()["plan"].is_null());
  http.answerLatest(cloudData(Json::array({plan(31, "M07", nullptr, 5)})));  // for the panel that went
  loop.runReady();
  home->switchPanel(2);
  // The late answer must not count as the new panel's first load.
  EXPECT_EQ(planView()["loaded"], false);
  answer("/fitnessPlanGroup/list/limit", cloudData({group(5, "Legs", 1, 3), group(6, "Core", 0, 0)}));
  // The earlier choice of "Core" is not carried over; a new panel starts at the first group and
  // asks for its plans.
  EXPECT_EQ(planView()["groups"][0]["chosen"], true);
  EXPECT_EQ(http.sent().back().request.body, toText(Json{{"userId", 27}, {"planGroupId", 5}, {"limit", 100}, {"offset", 0}}));
}

TEST_F(PanelTest, ADeletedGroupsCardAndPlansGoAtOnceAndRowsBeingReplacedStartNothing) {
  transport.accept();
  memberPanelWithPlans();  // "Legs" chosen, its three plans listed
  act("plan", "delete", {{"index", 0}, {"key", 5}});
  act("plan", "deleteConfirm");
  // `replacing` is set from the confirmed delete until the new plans are in: through the delete
  // call, the reload of the groups and the plans call. During that time the listed rows are not to
  // be started.
  EXPECT_EQ(planView()["replacing"], true);
  act("plan", "go", {{"index", 0}, {"key", 11}});  // the delete is out: the row starts nothing
  EXPECT_TRUE(transport.sent().empty());

  answer("/fitnessPlanGroup/delete", cloudData(nullptr));
  // The reload of the groups is still unanswered here, so the panel itself must have removed the
  // card and moved the choice to "Core".
  const Json gone = planView();
  ASSERT_EQ(gone["groups"].size(), 1u);
  EXPECT_EQ(gone["groups"][0]["key"], 6);
  EXPECT_EQ(gone["groups"][0]["chosen"], true);
  EXPECT_TRUE(gone["plans"].empty());  // not the deleted group's plans while the strip reloads
  act("plan", "go", {{"index", 0}, {"key", 11}});
  EXPECT_TRUE(transport.sent().empty());
  // The dropped taps left no plan in the cache either.
  EXPECT_TRUE(cache.getPlanInfo().is_null());

  answer("/fitnessPlanGroup/list/limit", cloudData(Json::array({group(6, "Core", 0, 1)})));
  EXPECT_EQ(planView()["replacing"], true);  // Core's plans are on their way
  answer("/fitnessPlan/list/limit", cloudData(Json::array({plan(41, "M03", nullptr, 5)})));
  EXPECT_EQ(planView()["replacing"], false);
  act("plan", "go", {{"index", 0}, {"key", 41}});
  ASSERT_EQ(transport.sent().size(), 1u);
  EXPECT_EQ(parseJson(transport.sent()[0])->at("planId"), 41);
}

TEST_F(PanelTest, APlanCallThatFailsTakesTheFrameBackToTheCardWhosePlansAreListed) {
  transport.accept();
  for (const HttpOutcome& outcome : {failed, refused}) {
    // The transport keeps its messages over both rounds, so each round counts from here.
    const std::size_t sent = transport.sent().size();
    memberPanelWithPlans();
    act("plan", "choose", {{"index", 1}, {"key", 6}});
    EXPECT_EQ(planView()["groups"][1]["chosen"], true);
    act("plan", "go", {{"index", 0}, {"key", 11}});  // Legs' row under Core's frame: nothing
    EXPECT_EQ(transport.sent().size(), sent);
    answer("/fitnessPlan/list/limit", outcome);
    // "Legs" is still in the strip, so its rows stay and its card gets the frame back, and its
    // rows can be started again. This differs from a refresh after which the listed group is gone:
    // there the rows are cleared.
    const Json view = planView();
    EXPECT_EQ(view["groups"][0]["chosen"], true);
    EXPECT_EQ(view["groups"][1]["chosen"], false);
    EXPECT_EQ(view["plans"].size(), 3u);
    EXPECT_EQ(view["replacing"], false);
    act("plan", "go", {{"index", 0}, {"key", 11}});
    EXPECT_EQ(transport.sent().size(), sent + 1);
    home->onShow();  // the start waits no more
    loop.advance(5000);
  }
}

TEST_F(PanelTest, AMembersPanelSaysWhenItsPlansDidNotLoadOrAGroupHasNone) {
  signIn();
  open("pages/home/index?active=2");
  answer("/fitnessPlan/list/limit", cloudData(Json::array()));
  answer("/fitnessPlanGroup/list/limit", failed);
  // A failed load must not read like an empty account, so the hint asks for a refresh and not for
  // adding plans.
  EXPECT_EQ(planView()["hint"], "训练计划加载失败，请点击刷新");
  act("plan", "refresh");
  EXPECT_EQ(planView()["hint"], "训练计划加载失败，请点击刷新");  // what was shown stays while asking
  answer("/fitnessPlanGroup/list/limit", cloudData({group(5, "Legs", 1, 3), group(6, "Core", 0, 0)}));
  EXPECT_EQ(planView()["hint"], "");
  EXPECT_EQ(planView()["plansHint"], "");  // Legs' plans are still on their way
  answer("/fitnessPlan/list/limit", cloudData(Json::array()));
  EXPECT_EQ(planView()["plansHint"], "该计划组暂无训练计划，请在APP中添加");
  // No call and no reload is needed: the hint is put into words when the view is made, so it
  // follows the locale at once.
  texts.setLocale("en");
  EXPECT_EQ(planView()["plansHint"], "No plans in this group, please add one in the phone app");
}

TEST_F(PanelTest, APanelOpenedBeforeTheLaunchDataCameTakesItsModes) {
  transport.accept();
  // Takes away the modes the fixture has set, so the panel is built without a single one.
  cache.setFitnessModeList(Json::array());
  memberPanelWithPlans();
  cache.setFitnessModeList(modeList());
  // The panel already exists, so it has to be told of the new list. If it kept its empty one, GO
  // would end in the error toast that an unknown mode gives.
  home->onLaunchData();
  act("plan", "go", {{"index", 0}, {"key", 11}});
  EXPECT_EQ(toastText(), "");
  ASSERT_EQ(transport.sent().size(), 1u);
  EXPECT_EQ(parseJson(transport.sent()[0])->at("data")["rule"]["code"], "c-M03");
}

TEST_F(PanelTest, NamesAndTypesSentAsNullShowADash) {
  signIn();
  open("pages/home/index?active=2");
  answer("/fitnessPlan/list/limit", cloudData(Json::array()));
  Json unnamed = group(5, "x", 1, 3);
  // The key stays in the record with a null value, which is another case than a missing key.
  unnamed["pgName"] = nullptr;
  answer("/fitnessPlanGroup/list/limit", cloudData(Json::array({unnamed})));
  answer("/fitnessPlan/list/limit", cloudData(Json::array({plan(11, "M03", nullptr, 12)})));
  Json untyped = plan(12, "M03", nullptr, 12);
  untyped["planType"] = nullptr;
  // Tapping the card that is already chosen asks for its plans again; the answer below depends on
  // that.
  act("plan", "choose", {{"index", 0}, {"key", 5}});
  answer("/fitnessPlan/list/limit", cloudData(Json::array({untyped})));
  EXPECT_EQ(planView()["groups"][0]["name"], "-");
  EXPECT_EQ(planView()["plans"][0]["title"], "-");
}

// ------------------------------------------------------------------ history panel

Json visitorEntry(int n) {
  // `n` must be a single digit, since it is appended to "2026-12-0". It marks the entry in three
  // places: 7 gives the date 2026-12-07, the progress 7/16 and the maximum power 107.
  return {{"planType", "M03"}, {"planName", "CON"},  {"trainingEndTime", "2026-12-0" + std::to_string(n) + " 10:00:00"},
          {"totalCount", 16},  {"currentCount", n},  {"speedIn", 0.5}, {"speedOut", 0}, {"powerIn", 20},
          {"powerOut", 15},    {"tableData", Json::array({{{"type", "power"}, {"maxVal", 100 + n}}})}};
}

TEST_F(PanelTest, AVisitorSeesTheLastFiveSavedTrainingsNewestFirst) {
  for (int n = 1; n <= 7; ++n) cache.addTrainHistory(visitorEntry(n));
  open("pages/home/index?active=1");
  EXPECT_TRUE(http.sent().empty());
  const Json rows = historyView()["rows"];
  ASSERT_EQ(rows.size(), 5u);
  // Entries 7 down to 3 are left; the two oldest are not shown.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i]["date"], "2026-12-0" + std::to_string(7 - i) + " 10:00:00");
  EXPECT_EQ(rows[0]["title"], "向心训练");
  EXPECT_EQ(rows[0]["progress"], "7/16");
  // 7 of 16 is 43.75 percent, cut to 43.
  EXPECT_EQ(rows[0]["percent"], 43);
  Json values = Json::array();
  for (const Json& pair : rows[0]["pairs"])
    for (const Json& line : pair) values.push_back(line["value"]);
  EXPECT_EQ(values, (Json{"20", "15", "0.5", "-", "-", "-"}));  // no elasticity or resistance kept

  // Under the list, the newest set's table, as its pop-up would show it.
  const Json latest = historyView()["latest"];
  EXPECT_EQ(latest["title"], "上一组训练");
  EXPECT_EQ(latest["mode"], "向心训练");
  // The table has its eight rows whatever the entry holds. Here only power has results, so row 0
  // shows its maximum in cell 4 and row 1 shows a dash there.
  ASSERT_EQ(latest["rows"].size(), 8u);
  EXPECT_EQ(latest["rows"][0]["cells"][4]["text"], "107");
  EXPECT_EQ(latest["rows"][1]["cells"][4]["text"], "-");

  // A saved training has no plan id, so its end time serves as the row's key.
  act("history", "detail", {{"index", 0}, {"key", "2026-12-07 10:00:00"}});
  const Json detail = historyView()["detail"];
  EXPECT_EQ(detail["show"], true);
  EXPECT_EQ(detail["mode"], "history");
  EXPECT_EQ(detail["rows"][0]["cells"][4]["text"], "107");
  EXPECT_EQ(detail["buttons"][0]["text"], "关闭");
  act("history", "close");
  EXPECT_EQ(historyView()["detail"]["show"], false);
}

TEST_F(PanelTest, AVisitorWithNothingSavedSeesAnEmptyListAndAnEntryWithoutResultsShowsDashes) {
  open("pages/home/index?active=1");
  EXPECT_TRUE(historyView()["rows"].empty());
  EXPECT_TRUE(historyView()["latest"].is_null());

  Json bare = visitorEntry(1);
  bare.erase("tableData");
  cache.addTrainHistory(bare);
  // Opened anew, so that the history panel reads the entry just saved.
  open("pages/home/index?active=1");
  act("history", "detail", {{"index", 0}, {"key", "2026-12-01 10:00:00"}});
  const Json detail = historyView()["detail"];
  EXPECT_EQ(detail["show"], true);
  for (const Json& row : detail["rows"]) EXPECT_EQ(row["cells"][1]["text"], "-");
  EXPECT_TRUE(historyView()["latest"].is_null());  // nothing to sum up
}

TEST_F(PanelTest, HistoryProgressAndDate) {
  struct Case {
    Json done, total;
    std::string text;
    int percent;
  };
  // Unlike the plan rows, the text always names both numbers: a missing count is 0 and a missing
  // total becomes the fallback passed in, so 8 of null reads 8/16 and gives 50. Only the
  // percentage is capped; 12 of 10 still reads "12/10".
  for (const Case& c : std::vector<Case>{{nullptr, 10, "0/10", 0},
                                         {0, 0, "0/0", 0},
                                         {12, 10, "12/10", 100},
                                         {8, nullptr, "8/16", 50},
                                         {3, 10, "3/10", 30},
                                         {10, 10, "10/10", 100}}) {
    const Json entry{{"currentCount", c.done}, {"totalCount", c.total}};
    SCOPED_TRACE(toText(entry));
    EXPECT_EQ(HistoryPanel::progressText(entry, GlobalModule::trainingCount), c.text);
    EXPECT_EQ(HistoryPanel::progress(entry, GlobalModule::trainingCount), c.percent);
  }
  signIn();
  open("pages/home/index?active=1");
  // The first record has no end time and shows its begin time instead. The two rows stay in the
  // order of the answer, though the second one ended later.
  answer("/fitnessPlan/list/limit",
         cloudData({Json{{"planId", 1}, {"planType", "M04"}, {"trainingBeginTime", "2026-11-03 07:38:55"},
                         {"trainingEndTime", nullptr}},
                    Json{{"planId", 2}, {"planType", "M04"}, {"trainingBeginTime", "2026-11-03 07:38:55"},
                         {"trainingEndTime", "2026-11-03 07:42:10"}}}));
  EXPECT_EQ(historyView()["rows"][0]["date"], "2026-11-03 07:38:55");
  EXPECT_EQ(historyView()["rows"][1]["date"], "2026-11-03 07:42:10");
}

TEST_F(PanelTest, AMembersHistoryComesFromTheServiceAndDetailAsksForTheResultsFirst) {
  signIn();
  open("pages/home/index?active=1");
  const Json asked = answer("/fitnessPlan/list/limit",
                            cloudData({plan(11, "M03", 12, 12, true), plan(12, "M07", 3, 10, true)}));
  EXPECT_EQ(asked, (Json{{"offset", 0}, {"limit", 20}, {"userId", 27}, {"recordFlag", true}}));
  ASSERT_EQ(historyView()["rows"].size(), 2u);
  EXPECT_TRUE(historyView()["latest"].is_null());  // the service's list carries no tables

  // After either outcome the pop-up stays shut and the panel must be ready to ask again, or the
  // next round would find no request.
  for (const HttpOutcome& outcome : {refused, failed}) {
    act("history", "detail", {{"index", 1}, {"key", 12}});
    EXPECT_EQ(answer("/recordStatistics/list/limit", outcome),
              (Json{{"offset", 0}, {"limit", 10}, {"planId", 12}, {"userId", 27}}));
    EXPECT_EQ(historyView()["detail"]["show"], false);
  }
  act("history", "detail", {{"index", 1}, {"key", 12}});
  act("history", "detail", {{"index", 0}, {"key", 11}});  // waits for the first answer: no second call
  // Two calls that brought nothing and the one now waiting.
  EXPECT_EQ(requests("/recordStatistics/list/limit"), 3u);
  answer("/recordStatistics/list/limit", cloudData(Json::array({Json{{"type", "count"}, {"allVal", 3}}})));
  const Json detail = historyView()["detail"];
  EXPECT_EQ(detail["show"], true);
  // The entry of type "count" fills the last row, and its allVal goes into cell 6.
  EXPECT_EQ(detail["rows"][7]["cells"][6]["text"], "3");
}

// The results are asked for with the entry's own keys: the service may list entries of
// another member than the one signed in (a coach's plans); only an entry without a member of
// its own falls back to the signed-in one.
TEST_F(PanelTest, DetailAsksForTheResultsWithTheEntrysMember) {
  signIn();
  open("pages/home/index?active=1");
  // One entry with another member's number, one with a member sent as text and one without a
  // member.
  Json other = plan(12, "M07", 3, 10, true);
  other["userId"] = 45;
  Json asText = plan(13, "M07", 3, 10, true);
  asText["userId"] = "46";
  Json without = plan(14, "M03", 2, 10, true);
  without.erase("userId");
  answer("/fitnessPlan/list/limit", cloudData({other, asText, without}));
  struct Case {
    int index, key;
    Json userId;
  };
  // The member goes out in the type it came in: "46" stays text. Refusing each call keeps the
  // pop-up shut, so the next entry can be asked for in turn.
  for (const Case& c : {Case{0, 12, 45}, Case{1, 13, "46"}, Case{2, 14, 27}}) {
    act("history", "detail", {{"index", c.index}, {"key", c.key}});
    EXPECT_EQ(answer("/recordStatistics/list/limit", refused),
              (Json{{"offset", 0}, {"limit", 10}, {"planId", c.key}, {"userId", c.userId}}));
  }
}

// A plan set's results reach the service while the home screen loads: opening the panel asks
// again, and only the newest answer fills the list.
TEST_F(PanelTest, OpeningTheHistoryAsksAgainAndTheNewestAnswerCounts) {
  signIn();
  open("pages/home/index?active=2");
  // Kept because the call made on opening the panel uses the same path, and `answer` would pick
  // that newer one.
  const auto atLoad = http.sent().front().id;
  home->switchPanel(1);
  EXPECT_EQ(requests("/fitnessPlan/list/limit"), 2u);
  answer("/fitnessPlan/list/limit", cloudData({plan(11, "M03", 12, 12, true), plan(12, "M07", 3, 10, true)}));
  // The older answer comes last and holds one record; if it were taken, the list would shrink from
  // two rows to one.
  http.answer(atLoad, cloudData(Json::array({plan(12, "M07", 3, 10, true)})));
  loop.runReady();
  EXPECT_EQ(historyView()["rows"].size(), 2u);
  home->switchPanel(1);  // already open: no new call
  EXPECT_EQ(requests("/fitnessPlan/list/limit"), 2u);
}

// A member's sets outside a plan are kept on this station: they stand among the service's
// records by date, marked, and open without asking the service.
TEST_F(PanelTest, AMembersSetsKeptOnThisStationStandAmongTheServicesAndOpenHere) {
  signIn();
  // `done` stands both in the entry and in its table, so an opened pop-up shows which set it
  // belongs to.
  const auto kept = [](const char* end, int done) {
    return Json{{"planType", "M03"}, {"planName", "CON Training"}, {"trainingEndTime", end}, {"totalCount", 16},
                {"currentCount", done}, {"speedIn", 1}, {"speedOut", 1}, {"powerIn", 20}, {"powerOut", 10},
                {"tableData", Json::array({Json{{"type", "count"}, {"allVal", done}}})}};
  };
  cache.addMemberTrainHistory(27, kept("2026-11-01 08:00:00", 4));
  cache.addMemberTrainHistory(27, kept("2026-11-03 08:00:00", 6));
  cache.addMemberTrainHistory(31, kept("2026-11-04 08:00:00", 9));  // another member's
  open("pages/home/index?active=1");
  // Before the service answers, and whatever it answers, the kept sets show.
  EXPECT_EQ(historyView()["rows"].size(), 2u);
  Json fromService = plan(11, "M07", 3, 10, true);
  // Puts the service's record between the two kept sets, so the rows below come out right only if
  // both sources are merged by date, newest first.
  fromService["trainingEndTime"] = "2026-11-02 18:30:00";
  answer("/fitnessPlan/list/limit", cloudData(Json::array({fromService})));
  const Json rows = historyView()["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["date"], "2026-11-03 08:00:00");
  EXPECT_EQ(rows[0]["kept"], "保存在本机");
  // The service's rows are keyed by plan id, the kept ones by their end time.
  EXPECT_EQ(rows[1]["key"], 11);
  EXPECT_TRUE(rows[1]["kept"].is_null());
  EXPECT_EQ(rows[2]["progress"], "4/16");
  EXPECT_EQ(rows[2]["kept"], "保存在本机");

  act("history", "detail", {{"index", 0}, {"key", "2026-11-03 08:00:00"}});
  // The kept set brings its own table, so the pop-up opens at once and no results call goes out.
  EXPECT_EQ(requests("/recordStatistics/list/limit"), 0u);
  const Json detail = historyView()["detail"];
  EXPECT_EQ(detail["show"], true);
  EXPECT_EQ(detail["mode"], "history");
  EXPECT_EQ(detail["rows"][7]["cells"][6]["text"], "6");
}

TEST_F(PanelTest, AMembersRefusedHistoryStaysEmpty) {
  signIn();
  open("pages/home/index?active=1");
  // The refusal leaves the list empty, and the reason the service gave is still shown to the
  // member.
  answer("/fitnessPlan/list/limit", refused);
  EXPECT_TRUE(historyView()["rows"].empty());
  EXPECT_EQ(cloudToasts.shown.back(), "服务繁忙");
}

TEST_F(PanelTest, AMembersEmptyHistorySaysWhyAndAVisitorsShowsNoHint) {
  signIn();
  open("pages/home/index?active=1");
  EXPECT_EQ(historyView()["hint"], "");  // asking
  answer("/fitnessPlan/list/limit", failed);
  EXPECT_EQ(historyView()["hint"], "训练历史加载失败，请稍后重新打开");
  // Leaving the panel and opening it again sends a new call, whose empty answer replaces the
  // failure hint with the one for no history.
  home->switchPanel(0);
  home->switchPanel(1);
  answer("/fitnessPlan/list/limit", cloudData(Json::array()));
  EXPECT_EQ(historyView()["hint"], "暂无训练历史");

  // The screen is opened again as a visitor's; its empty list stays without the hint a member
  // would get.
  cache.setTouristLoginFlag();
  open("pages/home/index?active=1");
  EXPECT_TRUE(historyView()["rows"].empty());
  EXPECT_EQ(historyView()["hint"], "");
}

}  // namespace
}  // namespace velmork
