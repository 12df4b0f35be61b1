/*
 * Drives the home screen against a scripted machine link, a scripted cloud client and a loop whose
 * time moves only by advance, then checks what it sends, stores, shows and opens. A typical test
 * seeds the cache, brings the link up, opens the screen, starts a mode with tapGo, plays the
 * machine's replies through machineSays and steps time to the exact millisecond where something is
 * due. Cache, transport, http and loop belong to the rig that both the screen and the assertions
 * use, so sent messages and requests pile up through a test unless they are cleared. Sessions,
 * settings and idle times have to be in place before open, because the screen is built there.
 * Later tests cover stored plans, calibrated points, the header, launch data and the idle
 * sign-out.
 */
#include <gtest/gtest.h>

#include "pages/home/home_controller.hpp"
#include "screen_rig.hpp"

namespace velmork {
namespace {

using testing::cloudData;

// A member's home screen asks for the training history as it loads.
const std::string historyLoad = "/api/fitness/fitnessPlan/list/limit";

// Gives the record a code that differs from its uniqueCode ("c-M01" against "M01"), so a test can
// tell which one was used: the start message carries code, while the training route carries
// uniqueCode.
Json mode(const char* code, Json factor) {
  return Json{{"uniqueCode", code}, {"code", std::string("c-") + code}, {"name", code}, {"factor", std::move(factor)}};
}

// The order matters, since tests pick modes by index and the first one is the front card of a
// fresh screen. Each mode has just two factors, so a start message also shows what happens to the
// factors a mode lacks.
Json modeList() {
  return Json::array({
      mode("M01", {{"powerIn", {{"defaultVal", 20}}}, {"speedIn", {{"defaultVal", 1.5}}}}),
      mode("M03", {{"powerIn", {{"defaultVal", 25}}}, {"powerOut", {{"defaultVal", 15}}}}),
      mode("M07", {{"powerIn", {{"defaultVal", 10}}}, {"elasticRatio", {{"defaultVal", 3}}}}),
  });
}

// Fixture that joins the screen rig with a factory for the home route and with readers for what
// went out to the machine and to the cloud. A fresh fixture is a visitor's console with three
// modes and the visitor's settings.
class HomeTest : public ::testing::Test, public testing::ScreenRig {
 protected:
  HomeTest() {
    cache.setFitnessModeList(modeList());
    // These are the values a visitor's start sends. Calibration tests look for startIn 100 or
    // startOut 800 being replaced, or staying when a point is ignored.
    cache.setTouristSettingInfo({{"powerUnit", "kg"}, {"sysMode", "auto"}, {"startIn", 100}, {"startOut", 800},
                                 {"startPositionFlag", true}, {"inertiaCompensationFlag", false},
                                 {"inertiaCompensationLevel", 2}});
    // The lambda runs when a home route is opened, not here, so it reads idleTimes as the test has
    // set it by then.
    navigator.setFactory(routes::home, [this](const Route& route) {
      auto screen = std::make_unique<HomeController>(
          services, HomeParts{link, store, api, outbox, clipboard, sound, {}, nullptr, nullptr, idleTimes}, route);
      // A borrowed pointer to the newest screen; ownership leaves with the returned unique_ptr.
      // Each further open points it at another screen.
      home = screen.get();
      return screen;
    });
  }
  // Relies on redirectTo running the factory before it returns, because home is dereferenced
  // straight away. A test that opens twice should go on with the second reference.
  HomeController& open(std::string_view url = "pages/home/index") {
    navigator.redirectTo(url);
    return *home;
  }
  // A test that leaves this out has no machine, and its start fails at the tap.
  void linkUp() { transport.accept(); }
  // Goes through text, so the screen receives the message by the same parsing path as one from the
  // wire.
  void machineSays(const Json& message) { transport.deliver(toText(message)); }
  // Returns parsed copies in sending order, covering everything since the start of the test or the
  // last clearSent. Counts in a test are therefore running totals, not the messages of the latest
  // step. Each sent text has to be valid JSON, as the parse result is dereferenced unchecked.
  std::vector<Json> sentOfType(std::string_view type) const {
    std::vector<Json> result;
    for (const auto& text : transport.sent()) {
      Json message = *parseJson(text);
      if (message["dataType"] == type) result.push_back(message);
    }
    return result;
  }
  // An empty string stands for no toast showing.
  std::string toastText() const { return toast.current() ? toast.current()->text : ""; }
  // Cuts the host off each request so tests compare paths only. A URL without "/api" would make
  // substr throw and fail the test.
  std::vector<std::string> cloudPaths() const {
    std::vector<std::string> result;
    for (const auto& sent : http.sent()) result.push_back(sent.request.url.substr(sent.request.url.find("/api")));
    return result;
  }

  // Null until the first open.
  HomeController* home = nullptr;
  // Takes effect only when assigned before open, which hands it to the screen.
  IdleTimes idleTimes;
};

// Walks the whole dialogue: start, a prompt and an end for each of the two points, then the
// result. Each end message carries the measured position, which is both stored and sent back to
// the machine.
TEST_F(HomeTest, CalibrationSequenceStoresAndEchoesThePointsThenOpensTraining) {
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  auto starts = sentOfType("startTraining");
  ASSERT_EQ(starts.size(), 1u);
  // Compared as text to pin the key order too. M01 defines only powerIn and speedIn, so the other
  // four factors are sent as null, and a start without a plan asks for 16 repetitions.
  EXPECT_EQ(toText(starts[0]),
            R"({"userId":0,"dataType":"startTraining","data":{"rule":{"code":"c-M01","testMode":"speed","powerIn":20,)"
            R"("powerOut":null,"speedIn":1.5,"speedOut":null,"elasticRatio":null,"resistanceRatio":null},)"
            R"("target":{"count":16},"setting":{"powerUnit":"kg","sysMode":"auto","startIn":100,"startOut":800,)"
            R"("startPositionFlag":true,"inertiaCompensationFlag":false,"inertiaCompensationLevel":2}}})");
  EXPECT_TRUE(screen.stopStartingFlag());

  machineSays({{"dataType", "startTraining"}, {"result", "setStartIn"}});
  EXPECT_EQ(screen.startingTitle(), "标定【向心起点】,请移动到对应位置");
  machineSays({{"dataType", "startTraining"}, {"result", "setStartInEnd"}, {"data", 350}});
  machineSays({{"dataType", "startTraining"}, {"result", "setStartOut"}});
  machineSays({{"dataType", "startTraining"}, {"result", "setStartOutEnd"}, {"data", 900}});
  EXPECT_EQ(sentOfType("setStartInEnd").at(0)["data"], 350);
  EXPECT_EQ(sentOfType("setStartOutEnd").at(0)["data"], 900);
  EXPECT_EQ(cache.getTouristSettingInfo()["startIn"], 350);
  EXPECT_EQ(cache.getTouristSettingInfo()["startOut"], 900);
  // Calibration answers do not end the start; it stays open until a result arrives.
  EXPECT_TRUE(screen.stopStartingFlag());
  EXPECT_TRUE(http.sent().empty());  // a visitor's points stay on the console

  // Puts a row into the realtime list first, so that the empty list checked at the end proves the
  // start cleared it.
  store.mutateRealtime([](RealtimeModule& r) { r.addRealtimeData(*LiveSample::fromJson({{"countPlan", 1}})); });
  machineSays({{"dataType", "startTraining"}, {"result", "success"}});
  // The training screen opens 1000 ms after the result: nothing at 999, the new route one
  // millisecond later.
  loop.advance(999);
  EXPECT_EQ(topRoute(), "pages/home/index");
  loop.advance(1);
  EXPECT_EQ(topRoute(), "pages/training/index");
  EXPECT_EQ(opened.back(), "pages/training/index?active=0&count=16&uniqueCode=M01");
  EXPECT_TRUE(store.realtime().countPlanList().empty());
}

// The second result restarts the delay. With results at 0 and 500 ms, nothing is open at 1499 ms
// and training opens at 1500 ms; a delay left running from the first would have fired at 1000 ms.
TEST_F(HomeTest, TwoStartResultsHalfASecondApartOpenTrainingOnceASecondAfterTheLast) {
  linkUp();
  HomeController& screen = open("pages/home/index?active=2");
  screen.tapGo(cache.getFitnessModeList()[1], nullptr);
  machineSays({{"dataType", "startTraining"}, {"result", "ok"}});
  loop.advance(500);
  machineSays({{"dataType", "startTraining"}, {"result", "ok"}});
  loop.advance(999);
  EXPECT_EQ(topRoute(), "pages/home/index");
  loop.advance(1);
  EXPECT_EQ(opened.back(), "pages/training/index?active=2&count=16&uniqueCode=M03");
  loop.advance(5000);
  // Counts over all opened routes after five more seconds, which rules out a second, late opening.
  EXPECT_EQ(std::count_if(opened.begin(), opened.end(), [](const std::string& r) { return r.starts_with("pages/training"); }), 1);
}

// The page may send anything while a start waits (a swipe, a tap on another card, a plan's GO!):
// the start under way keeps its mode, its stored plan and its stack until it ends.
TEST_F(HomeTest, WhileAStartWaitsAFurtherStartOrSwipeChangesNothing) {
  linkUp();
  HomeController& screen = open();
  // Runs an action as the page would, including the check of its arguments against the action's
  // spec, where a truthy result means they were rejected. A failed ASSERT leaves only this lambda,
  // not the test.
  auto act = [&](std::string_view name, const Json& args = Json::object()) {
    const ActionSpec* spec = screen.action(name);
    ASSERT_NE(spec, nullptr) << name;
    ASSERT_FALSE(checkArgs(spec->args, args)) << name;
    spec->run(args);
  };
  act("start");
  ASSERT_EQ(sentOfType("startTraining").size(), 1u);
  ASSERT_TRUE(screen.stopStartingFlag());

  // A swipe that would bring M03 to the front, then its start button once the tap guard reopens.
  act("touchStart", {{"x", 500}, {"y", 1000}, {"card", "M01"}});
  // The same 100-unit drag brings M03 to the front in the next test, so a front card still at 0
  // means the waiting start refused it.
  act("touchMove", {{"x", 500}, {"y", 900}});
  act("touchEnd");
  EXPECT_EQ(screen.carousel().front(), 0u);
  // Waits out the tap guard, so that what stops the next start is the one already waiting and not
  // the guard.
  loop.advance(1500);
  act("start");
  screen.tapGo(cache.getFitnessModeList()[1], {{"planId", 5}, {"totalCount", 12}});
  EXPECT_EQ(sentOfType("startTraining").size(), 1u);
  // The refused start came with a plan; an empty record shows it was turned away before it stored
  // anything.
  EXPECT_TRUE(cache.getPlanInfo().is_null());

  // Also in the second between the start result and the opening of the training screen.
  machineSays({{"dataType", "startTraining"}, {"result", "success"}});
  // The tap falls halfway through the 1000 ms delay. Training still opens at 500 + 500 ms with
  // M01, so the tap neither changed the mode nor restarted the delay.
  loop.advance(500);
  screen.tapGo(cache.getFitnessModeList()[2], nullptr);
  loop.advance(500);
  EXPECT_EQ(opened.back(), "pages/training/index?active=0&count=16&uniqueCode=M01");
  EXPECT_EQ(sentOfType("startTraining").size(), 1u);
}

TEST_F(HomeTest, AStartThatEndedLetsTheNextOneThrough) {
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  // A failure ends the start at once: the drag and the next start below work without any time
  // passing.
  machineSays({{"dataType", "startTraining"}, {"result", "failed"}});
  screen.carousel().touchStart(500, 1000, "M01");
  screen.carousel().touchMove(500, 900);
  screen.tapGo(*screen.carousel().frontCard(), nullptr);
  ASSERT_EQ(sentOfType("startTraining").size(), 2u);
  EXPECT_EQ(sentOfType("startTraining")[1]["data"]["rule"]["code"], "c-M03");
  machineSays({{"dataType", "startTraining"}, {"result", "success"}});
  loop.advance(1000);
  EXPECT_EQ(opened.back(), "pages/training/index?active=0&count=16&uniqueCode=M03");
}

// Covers both ways a missing link shows. With no link at the tap, the start fails immediately and
// sends nothing; with a link lost later, the loss is noticed by the next periodic check, and the
// same toast appears.
TEST_F(HomeTest, LinkDownFailsAtOnceAndALostLinkFailsAtTheNextCheck) {
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  EXPECT_EQ(toastText(), "启动训练失败，网络异常，请5s后重试");
  EXPECT_FALSE(screen.stopStartingFlag());
  EXPECT_TRUE(transport.sent().empty());

  linkUp();
  loop.advance(2000);
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  // Checks are 8000 ms apart. The first finds the link up and asks the machine; the second finds
  // it gone and ends the start.
  loop.advance(8000);
  EXPECT_EQ(sentOfType("startTrainingCheck").size(), 1u);
  transport.breakConnection();
  loop.advance(8000);
  EXPECT_FALSE(screen.stopStartingFlag());
  EXPECT_FALSE(screen.checking());
  EXPECT_EQ(toastText(), "启动训练失败，网络异常，请5s后重试");
}

// A reconnect attempt leaves the link in a state that is neither up nor plainly closed. The check
// has to treat that as no link, or the start would never end.
TEST_F(HomeTest, AReconnectThatFindsNoMachineDoesNotKeepAStartWaiting) {
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  loop.advance(1000);
  transport.breakConnection();  // the machine stops
  loop.advance(4000);
  link.nrconnect();  // the watchdog tries again and finds nobody
  transport.refuse();
  loop.runReady();
  EXPECT_EQ(store.global().getSocketStatus(), "onReload");
  // The steps add up to the first check: 1000 + 4000 + 2999 is 7999 ms, where the start still
  // waits, and the last millisecond ends it without a check being sent.
  loop.advance(2999);
  EXPECT_TRUE(screen.stopStartingFlag());
  loop.advance(1);  // the check at 8000 ms
  EXPECT_FALSE(screen.stopStartingFlag());
  EXPECT_EQ(toastText(), "启动训练失败，网络异常，请5s后重试");
  EXPECT_TRUE(sentOfType("startTrainingCheck").empty());

  // A mistyped address: the start fails at the tap instead of waiting for ever.
  loop.advance(5000);
  transport.accept();
  link.setSocketUrl("ws://no such host/ipad");
  link.nrconnect();
  loop.advance(2000);
  // Clears the earlier start message, so the empty list below speaks only for this last tap.
  transport.clearSent();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  EXPECT_FALSE(screen.stopStartingFlag());
  EXPECT_TRUE(transport.sent().empty());
}

// A machine that keeps the link up and never answers the start: three checks, then the overlay
// offers Retry and Cancel instead of checking for ever.
TEST_F(HomeTest, AnUnansweredStartOffersRetryAndCancelAfterThreeChecks) {
  linkUp();
  texts.setLocale("en");
  HomeController& screen = open();
  const auto act = [&](std::string_view name) { screen.action(name)->run(Json::object()); };
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  act("startCancel");  // not offered yet
  EXPECT_TRUE(screen.stopStartingFlag());
  // Checks go out at 8, 16 and 24 seconds. The choice appears only when a fourth would be due, at
  // 32 seconds, so the overlay is not stalled yet.
  loop.advance(24000);
  EXPECT_EQ(sentOfType("startTrainingCheck").size(), 3u);
  EXPECT_FALSE(screen.view()["starting"]["stalled"].get<bool>());
  // A calibration prompt is an answer: the count starts again from it.
  machineSays({{"dataType", "startTraining"}, {"result", "setStartIn"}});
  // Counted from the prompt, three more checks make six in total, and the choice comes another
  // 8000 ms later.
  loop.advance(24000);
  EXPECT_FALSE(screen.startStalled());
  EXPECT_EQ(sentOfType("startTrainingCheck").size(), 6u);
  loop.advance(8000);
  const Json starting = screen.view()["starting"];
  EXPECT_TRUE(starting["show"].get<bool>());
  EXPECT_TRUE(starting["stalled"].get<bool>());
  EXPECT_EQ(starting["retry"], "Retry");
  EXPECT_EQ(starting["cancel"], "Cancel");
  // No further check goes out while the choice stands, however long that takes.
  loop.advance(60000);
  EXPECT_EQ(sentOfType("startTrainingCheck").size(), 6u);

  // Retry asks again at once and waits three more checks.
  act("startRetry");
  // The check sent by Retry is the first of its three. Two more follow at 8 and 16 seconds, which
  // makes nine, and the choice is back at 24 seconds.
  EXPECT_EQ(sentOfType("startTrainingCheck").size(), 7u);
  EXPECT_FALSE(screen.view()["starting"]["stalled"].get<bool>());
  loop.advance(24000);
  EXPECT_EQ(sentOfType("startTrainingCheck").size(), 9u);
  EXPECT_TRUE(screen.startStalled());

  // A reply while the choice is offered still counts: here the machine started after all.
  machineSays({{"dataType", "startTraining"}, {"result", "success"}});
  EXPECT_FALSE(screen.startStalled());
  // Once the machine has answered, Cancel is no longer on offer, so this action does nothing and
  // training opens after its usual second.
  act("startCancel");
  loop.advance(1000);
  EXPECT_EQ(topRoute(), "pages/training/index");
}

// Cancel leaves the home screen idle; whatever the machine says later about that start is logged
// and ignored, and a late "started" gets an end, so the machine does not run a set nobody sees.
TEST_F(HomeTest, ACancelledStartIgnoresLateAnswersAndEndsALateStart) {
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  // Three checks at 8, 16 and 24 seconds, then 8 more seconds until Cancel is offered.
  loop.advance(32000);
  ASSERT_TRUE(screen.startStalled());
  screen.action("startCancel")->run(Json::object());
  EXPECT_FALSE(screen.stopStartingFlag());
  EXPECT_FALSE(screen.checking());
  EXPECT_FALSE(screen.view()["starting"]["show"].get<bool>());
  EXPECT_EQ(sentOfType("closeTraining").size(), 1u) << "the start is withdrawn";

  // Late calibration answers must not put up a title, echo a point or overwrite the stored startIn
  // of 100.
  machineSays({{"dataType", "startTraining"}, {"result", "setStartIn"}});
  machineSays({{"dataType", "startTraining"}, {"result", "setStartInEnd"}, {"data", 350}});
  EXPECT_EQ(screen.startingTitle(), "");
  EXPECT_TRUE(sentOfType("setStartInEnd").empty());
  EXPECT_EQ(cache.getTouristSettingInfo()["startIn"], 100);
  // The late success brings the second closeTraining; the first was sent by Cancel itself.
  // Training does not open even after five seconds.
  machineSays({{"dataType", "startTraining"}, {"result", "success"}});
  loop.advance(5000);
  EXPECT_EQ(topRoute(), "pages/home/index");
  EXPECT_EQ(sentOfType("closeTraining").size(), 2u);
  // Still the three checks from before Cancel, so its timer has stopped.
  EXPECT_TRUE(sentOfType("startTrainingCheck").size() == 3u);

  // The next start is a start of its own again.
  loop.advance(2000);
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  machineSays({{"dataType", "startTraining"}, {"result", "success"}});
  loop.advance(1000);
  EXPECT_EQ(topRoute(), "pages/training/index");
}

// The next person after a member who chose pounds: the console shows what the machine is told.
TEST_F(HomeTest, TheConsolesUnitIsTheUnitOfTheSettingsTheMachineIsGiven) {
  linkUp();
  cache.setUserInfo({{"userId", 45}, {"nickName", "Bo"}});
  cache.setSettingInfo({{"powerUnit", "lb"}, {"sysMode", "auto"}});
  open();
  EXPECT_EQ(global.powerUnit, "lb");
  cache.exitLogin();  // the header's exit login, then a visitor enters
  HomeController& screen = open();
  EXPECT_EQ(global.powerUnit, "kg");
  screen.tapGo(cache.getFitnessModeList()[1], nullptr);
  EXPECT_EQ(sentOfType("startTraining").at(0)["data"]["setting"]["powerUnit"], global.powerUnit);
}

TEST_F(HomeTest, MachineRefusalShowsTheStartFailure) {
  linkUp();
  texts.setLocale("en");
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  machineSays({{"dataType", "startTraining"}, {"result", "failed"}});
  EXPECT_EQ(toastText(), "Failed to start training, please try again");
  EXPECT_FALSE(screen.checking());
}

// The plan's values replace the mode's defaults: powerIn 30 instead of 10 and elasticRatio 4
// instead of 3. A factor that neither of them gives, such as speedIn, stays null.
TEST_F(HomeTest, APlanStartSendsThePlansValuesAndAStartWithoutAPlanDiscardsAStalePlan) {
  linkUp();
  HomeController& screen = open();
  const Json plan = {{"planId", 77}, {"userId", 0}, {"totalCount", 12}, {"powerIn", 30}, {"elasticRatio", 4}};
  screen.tapGo(cache.getFitnessModeList()[2], plan);
  const Json start = sentOfType("startTraining").at(0);
  EXPECT_EQ(start["planId"], 77);
  EXPECT_EQ(start["data"]["rule"]["powerIn"], 30);
  EXPECT_EQ(start["data"]["rule"]["elasticRatio"], 4);
  EXPECT_TRUE(start["data"]["rule"]["speedIn"].is_null());
  machineSays({{"dataType", "startTraining"}, {"result", "failed"}});
  // A failed start leaves the plan stored. That is the stale record which the next start, made
  // without a plan, has to drop so that its message carries no planId.
  EXPECT_EQ(cache.getPlanId(), Json(77));

  loop.advance(2000);
  transport.clearSent();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  EXPECT_FALSE(cache.getPlanId().has_value());
  EXPECT_FALSE(sentOfType("startTraining").at(0).contains("planId"));
  // A visitor has no session to close a plan in: the stale record is only dropped.
  EXPECT_EQ(cloudPaths(), (std::vector<std::string>{}));
}

// The plan record cannot be stored: GO! still runs the plan's set (its planId and count), and
// the member hears that a restart would forget it.
TEST_F(HomeTest, APlanTheStoreCannotKeepStillRunsAndTheMemberIsTold) {
  linkUp();
  texts.setLocale("en");
  HomeController& screen = open();
  // Writes start failing only after the screen is open, so the plan's record is what cannot be
  // kept. The plan must still be readable for this run, as the route's count and the planId at the
  // end show.
  keyValues.failWrites(true);
  screen.tapGo(cache.getFitnessModeList()[1], {{"planId", 5}, {"totalCount", 12}});
  EXPECT_EQ(toastText(), "The plan could not be saved on this console; this set runs, but a restart forgets it");
  EXPECT_EQ(sentOfType("startTraining").at(0)["planId"], 5);
  machineSays({{"dataType", "startTraining"}, {"result", "started"}});
  loop.advance(1000);
  EXPECT_EQ(opened.back(), "pages/training/index?active=0&count=12&uniqueCode=M03");
  EXPECT_EQ(cache.getPlanId(), Json(5));
}

// The count in the route is the plan's totalCount, 12, in place of the 16 used without a plan.
TEST_F(HomeTest, APlanSetOpensTrainingWithThePlansCount) {
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[1], {{"planId", 5}, {"totalCount", 12}});
  machineSays({{"dataType", "startTraining"}, {"result", "started"}});
  loop.advance(1000);
  EXPECT_EQ(opened.back(), "pages/training/index?active=0&count=12&uniqueCode=M03");
}

// A stored plan is closed once, in the session of the member it belongs to: at once when that
// member is at the console, else when the member signs in next; never in a visitor's session
// or another member's.
TEST_F(HomeTest, AStoredPlanIsClosedOnceInItsMembersSession) {
  // One row for who is at the console while a plan of member 4 is stored, and whether its close
  // request goes out right away.
  struct Case {
    const char* what;
    std::int64_t atConsole;  // 0: a visitor
    bool sentAtOnce;
  };
  const Case cases[] = {{"its member", 4, true}, {"a visitor", 0, false}, {"another member", 31, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one rig, so requests from earlier rows are skipped by position.
    const std::size_t before = http.sent().size();
    // Searches again on each call, because requests keep arriving between the assertions.
    const auto closes = [&] {
      std::vector<ScriptedHttpClient::Sent> found;
      for (std::size_t i = before; i < http.sent().size(); ++i) {
        if (http.sent()[i].request.url.ends_with("/TrainingAction/close2")) found.push_back(http.sent()[i]);
      }
      return found;
    };
    if (c.atConsole) cache.setLoginSession("tok-" + std::to_string(c.atConsole), 0, {{"userId", c.atConsole}}, {});
    else cache.setTouristLoginFlag();
    loop.runReady();
    cache.setPlanInfo({{"planId", 9}, {"userId", 4}});
    HomeController& screen = open();
    // Hiding and showing the screen gives it another chance to close the plan; the count below
    // must still be one at most.
    screen.onHide();
    screen.onShow();
    loop.runReady();
    EXPECT_TRUE(cache.getPlanInfo().is_null());
    ASSERT_EQ(closes().size(), c.sentAtOnce ? 1u : 0u);
    // For a visitor or another member the request is held back, though the plan has already left
    // the cache. It goes out when member 4 signs in.
    if (!c.sentAtOnce) {
      cache.exitLogin();
      cache.setLoginSession("tok-4", 0, {{"userId", 4}}, {});
      loop.runReady();
      ASSERT_EQ(closes().size(), 1u);
    }
    EXPECT_EQ(*parseJson(*closes()[0].request.body), (Json{{"userId", 4}, {"planId", 9}}));
    // The token shows whose session the request ran in, which the body alone would not prove.
    EXPECT_EQ(testing::tokenOf(closes()[0].request), "tok-4");
    // Answering the request empties the outbox, so no retry carries over into the next row.
    http.answer(closes()[0].id, cloudData(nullptr));
    loop.runReady();
    EXPECT_EQ(outbox.waiting(), 0u);
    cache.exitLogin();
  }
}

// Exit login closes a plan left stored while its member is still signed in; the visitor's
// home screen that follows sends nothing for it.
TEST_F(HomeTest, ExitLoginClosesAStoredPlanInTheLeavingMembersSession) {
  // The plan is stored after the screen has opened, so the exit is what has to close it.
  cache.setLoginSession("tok-4", 0, {{"userId", 4}}, {});
  HomeController& screen = open();
  cache.setPlanInfo({{"planId", 9}, {"userId", 4}});  // a start whose set never came
  const std::size_t before = http.sent().size();
  // Leaving takes two header actions, the request and its confirmation. The plan must be closed
  // before the session is dropped, or the request would lack the member's token.
  screen.header().act("exitLogin", Json::object());
  screen.header().act("exitModalConfirm", Json::object());
  EXPECT_TRUE(cache.getPlanInfo().is_null());
  EXPECT_EQ(cache.getUserId(), 0);
  ASSERT_EQ(http.sent().size(), before + 1);
  EXPECT_TRUE(http.sent().back().request.url.ends_with("/TrainingAction/close2"));
  EXPECT_EQ(testing::tokenOf(http.sent().back().request), "tok-4");

  // Fails the request so that it is due again while a visitor is at the console. Every close
  // request sent by then must still carry member 4's token, and the visitor must see no toast
  // about it.
  http.answerLatest(HttpOutcome::failed("connection reset"));
  loop.runReady();
  open();  // the next visitor's home screen
  loop.advance(CloudOutbox::firstRetryMs);
  for (const auto& sent : http.sent()) {
    if (sent.request.url.ends_with("/TrainingAction/close2")) {
      EXPECT_EQ(testing::tokenOf(sent.request), "tok-4");
    }
  }
  EXPECT_TRUE(cloudToasts.shown.empty());
}

// The point is merged into the member's whole settings record before saving, so fields the screen
// does not use, like "extra", reach the cloud unchanged.
TEST_F(HomeTest, AMembersCalibratedPointIsSavedToTheCloud) {
  cache.setUserInfo({{"userId", 12}, {"nickname", "Ann"}});
  cache.setSettingInfo({{"userId", 12}, {"startIn", 100}, {"extra", "kept"}});
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  machineSays({{"dataType", "startTraining"}, {"result", "setStartInEnd"}, {"data", 420}});
  EXPECT_EQ(cache.getSettingInfo()["startIn"], 420);
  // Opening the screen sends the history request first, which makes the settings save the request
  // at index 1.
  ASSERT_EQ(cloudPaths(), (std::vector<std::string>{historyLoad, "/api/fitness/sys/setting/save"}));
  const Json saved = *parseJson(*http.sent()[1].request.body);
  EXPECT_EQ(saved["startIn"], 420);
  EXPECT_EQ(saved["extra"], "kept");
  EXPECT_EQ(sentOfType("startTraining").at(0)["userId"], 12);
}

// The save fills in the signed-in member's userId when the record lacks it, both in the request
// and in the cached record.
TEST_F(HomeTest, AMembersSavedSettingsRecordNamesTheMember) {
  cache.setUserInfo({{"userId", 12}, {"nickname", "Ann"}});
  cache.setSettingInfo({{"startIn", 100}, {"powerUnit", "kg"}});  // as the sign-in left it: no userId
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  machineSays({{"dataType", "startTraining"}, {"result", "setStartOutEnd"}, {"data", 780}});
  ASSERT_EQ(cloudPaths(), (std::vector<std::string>{historyLoad, "/api/fitness/sys/setting/save"}));
  const Json saved = *parseJson(*http.sent()[1].request.body);
  EXPECT_EQ(saved["userId"], 12);
  EXPECT_EQ(saved["startOut"], 780);
  EXPECT_EQ(cache.getSettingInfo()["userId"], 12);
}

TEST_F(HomeTest, TheStartMessageCarriesOnlyTheSevenSettingsAndTheStoredRecordKeepsTheRest) {
  cache.setUserInfo({{"userId", 12}, {"nickname", "Ann"}});
  const Json stored = {{"userId", 12},        {"id", 77},           {"inertiaCompensationLevel", 3},
                       {"sysMode", "fixed"},  {"startIn", 100},     {"createTime", "2026-12-01 08:00:00"},
                       {"powerUnit", "lb"},   {"startOut", 900}};
  cache.setSettingInfo(stored);
  linkUp();
  open().tapGo(cache.getFitnessModeList()[1], nullptr);
  const auto starts = sentOfType("startTraining");
  ASSERT_EQ(starts.size(), 1u);
  // The fields come in a fixed order, not the stored one, and id, userId and createTime stay out.
  // Settings absent from the record, here startPositionFlag and inertiaCompensationFlag, are left
  // out altogether, while missing rule factors are sent as null.
  EXPECT_EQ(toText(starts[0]["data"]["setting"]),
            R"({"powerUnit":"lb","sysMode":"fixed","startIn":100,"startOut":900,"inertiaCompensationLevel":3})");
  EXPECT_EQ(cache.getSettingInfo(), stored);

  // A calibrated point keeps the whole record where it is stored and saved.
  machineSays({{"dataType", "startTraining"}, {"result", "setStartInEnd"}, {"data", 150}});
  Json calibrated = stored;
  calibrated["startIn"] = 150;
  EXPECT_EQ(cache.getSettingInfo(), calibrated);
  EXPECT_EQ(*parseJson(*http.sent().back().request.body), calibrated);
}

// A calibrated point that is not a number is neither stored, saved nor echoed; the start goes on.
TEST_F(HomeTest, ACalibratedPointThatIsNoNumberIsIgnored) {
  cache.setUserInfo({{"userId", 12}});
  cache.setSettingInfo({{"userId", 12}, {"startIn", 100}, {"startOut", 800}});
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[0], nullptr);
  // Ten messages: each of the two points with a string, null, an object, an array holding a
  // number, and a boolean.
  for (const char* result : {"setStartInEnd", "setStartOutEnd"}) {
    for (const Json& data : {Json("far"), Json(nullptr), Json::object(), Json::array({1}), Json(true)}) {
      SCOPED_TRACE(std::string(result) + " " + toText(data));
      machineSays({{"dataType", "startTraining"}, {"result", result}, {"data", data}});
    }
  }
  machineSays({{"dataType", "startTraining"}, {"result", "setStartInEnd"}});  // no data at all
  EXPECT_EQ(cache.getSettingInfo(), (Json{{"userId", 12}, {"startIn", 100}, {"startOut", 800}}));
  EXPECT_EQ(cloudPaths(), std::vector<std::string>{historyLoad});
  EXPECT_TRUE(sentOfType("setStartInEnd").empty());
  EXPECT_TRUE(sentOfType("setStartOutEnd").empty());
  // Bad points do not end the start; it still waits and its checks go on.
  EXPECT_TRUE(screen.stopStartingFlag());
  EXPECT_TRUE(screen.checking());
}

// Unlike Cancel, showing the screen again only takes the overlay and the checks away. The mode is
// remembered, so a late success opens training with M03.
TEST_F(HomeTest, ShowingTheScreenAgainEndsAWaitingStartButALateResultStillOpensTraining) {
  linkUp();
  HomeController& screen = open();
  screen.tapGo(cache.getFitnessModeList()[1], nullptr);
  ASSERT_TRUE(screen.stopStartingFlag());
  screen.onShow();  // the window was minimised and restored
  EXPECT_FALSE(screen.stopStartingFlag());
  EXPECT_FALSE(screen.checking());
  EXPECT_EQ(screen.view()["starting"]["show"], false);
  // Long enough for two checks, at 8 and 16 seconds, had the timer survived.
  loop.advance(16'000);
  EXPECT_TRUE(sentOfType("startTrainingCheck").empty());

  machineSays({{"dataType", "startTraining"}, {"result", "success"}});
  loop.advance(1000);
  EXPECT_EQ(opened.back(), "pages/training/index?active=0&count=16&uniqueCode=M03");
}

// A status without an alarm field says nothing about alarms, so the standing one stays; only an
// empty list clears it.
TEST_F(HomeTest, DeviceStatusAlarmsFeedTheHeader) {
  linkUp();
  HomeController& screen = open();
  machineSays({{"dataType", "DeviceStatus"}, {"alarm", Json::array({{{"name", "DoorOpened"}}})}});
  EXPECT_EQ(screen.view()["header"]["alarm"]["texts"], Json::array({"控制柜门开"}));
  EXPECT_EQ(sound.beeps, 1);
  machineSays({{"dataType", "DeviceStatus"}});
  EXPECT_EQ(screen.view()["header"]["alarm"]["show"], true);
  machineSays({{"dataType", "DeviceStatus"}, {"alarm", Json::array()}});
  EXPECT_EQ(screen.view()["header"]["alarm"]["show"], false);
}

TEST_F(HomeTest, PanelFromTheRouteAndTheHeaderMenu) {
  HomeController& screen = open("pages/home/index?active=1");
  EXPECT_EQ(screen.active(), 1);
  screen.header().switchTraining(2);
  EXPECT_EQ(screen.active(), 2);
  // A panel that is not a number falls back to the first one.
  EXPECT_EQ(open("pages/home/index?active=x").active(), 0);
}

// The empty text depends on whether launch data has arrived: before that it speaks of a network
// problem. It is worked out each time the view is read, so a change of language shows without
// reopening the screen.
TEST_F(HomeTest, WithoutModesTheScreenSaysWhyAndTheLaunchDataFillsItWhenItComes) {
  cache.setFitnessModeList(Json::array());
  HomeController& screen = open("pages/home/index?active=2");
  EXPECT_TRUE(screen.view()["carousel"]["cards"].empty());
  EXPECT_EQ(screen.view()["carousel"]["empty"], "训练模式加载失败，网络异常，正在自动重试");
  texts.setLocale("en");
  EXPECT_EQ(screen.view()["carousel"]["empty"],
            "Training modes could not be loaded, the network is abnormal. Retrying automatically");

  // What start-up does when the launch data finally comes.
  cache.setFitnessModeList(modeList());
  global.launchDataArrived = true;
  // Taken before the call so that the growth proves the page is told to redraw.
  const int changesBefore = changes;
  screen.onLaunchData();
  EXPECT_GT(changes, changesBefore);
  const Json carousel = screen.view()["carousel"];
  ASSERT_EQ(carousel["cards"].size(), 3u);
  EXPECT_EQ(carousel["cards"][0]["uniqueCode"], "M01");
  EXPECT_EQ(carousel["empty"], "");
  // Cards already shown stay when launch data comes again.
  cache.setFitnessModeList(Json::array({modeList()[2]}));
  screen.onLaunchData();
  EXPECT_EQ(screen.view()["carousel"]["cards"].size(), 3u);
}

TEST_F(HomeTest, LaunchDataWithoutModesSaysTheServiceHasNone) {
  cache.setFitnessModeList(Json::array());
  global.launchDataArrived = true;
  EXPECT_EQ(open().view()["carousel"]["empty"], "暂无可用的训练模式，请联系管理员");
}

// ---------------------------------------------------------------- idle sign-out

// A whole home screen rig per case.
struct IdleRig final : HomeTest {
  void TestBody() override {}
  using HomeTest::idleTimes;
  using HomeTest::linkUp;
  using HomeTest::machineSays;
  using HomeTest::open;
};

// A member who leaves the home screen untouched for the idle time is warned for the warning
// time, then signed out as the header's exit does; anything happening starts the wait again.
TEST_F(HomeTest, AMemberLeftIdleIsWarnedThenSignedOutUnlessSomethingHappens) {
  // One row for an event 50 seconds into the idle time and what is expected at 60 and 70 seconds.
  struct Case {
    const char* what;
    std::function<void(IdleRig&, HomeController&)> at50s;  // ten seconds before the warning is due
    bool warnedAt60s;
    bool signedOutAt70s;
  };
  const Case cases[] = {
      {"nothing happens", [](IdleRig&, HomeController&) {}, true, true},
      {"a touch", [](IdleRig&, HomeController& s) { s.action("touch")->run(Json::object()); }, false, false},
      {"the rope moves",
       [](IdleRig& t, HomeController&) {
         // A sample with isIn set counts as activity. The resting row sends the same kind of
         // message with all three values at zero, and that must not keep a member signed in.
         t.machineSays({{"dataType", "StatusInfo"}, {"dataIndex", 1},
                        {"data", {{"rule", {{"isIn", 1}, {"isOut", 0}, {"countPlan", 1}}}}}});
       },
       false, false},
      {"a rope at rest streams on",
       [](IdleRig& t, HomeController&) {
         t.machineSays({{"dataType", "StatusInfo"}, {"dataIndex", 1},
                        {"data", {{"rule", {{"isIn", 0}, {"isOut", 0}, {"countPlan", 0}}}}}});
       },
       true, true},
      {"a start under way", [](IdleRig&, HomeController& s) { s.tapGo(s.carousel().cards()[0], nullptr); }, false,
       false},
      {"an alarm standing",
       [](IdleRig& t, HomeController&) {
         t.machineSays({{"dataType", "DeviceStatus"}, {"alarm", Json::array({{{"name", "DoorOpened"}}})}});
       },
       false, false},
      {"the settings screen over it", [](IdleRig& t, HomeController&) { t.navigator.navigateTo(routes::setting); },
       false, false},
      {"a past set's results pop-up",
       [](IdleRig& t, HomeController& s) {
         // The row is stored for member 4, who is signed in, and the action's key repeats its
         // trainingEndTime to name the same record.
         t.cache.addMemberTrainHistory(4, {{"trainingEndTime", "2027-01-01 10:00:00"}, {"planType", "M03"},
                                           {"tableData", Json::array()}});
         s.switchPanel(1);
         s.action("history")->run({{"name", "detail"}, {"args", {{"index", 0}, {"key", "2027-01-01 10:00:00"}}}});
         ASSERT_TRUE(s.historyPanel().historyDetailShow());
       },
       false, false},
  };
  for (const Case& c : cases) {
    IdleRig t;
    // Set before open: a warning after 60 seconds, then the sign-out 10 seconds later.
    t.idleTimes = IdleTimes{60'000, 10'000};
    t.linkUp();
    t.cache.setLoginSession("tok-4", 0, {{"userId", 4}}, {});
    HomeController& screen = t.open();
    t.loop.advance(50'000);
    c.at50s(t, screen);
    t.loop.advance(10'000);
    const Json idle = screen.view()["idle"];
    EXPECT_EQ(idle["show"], c.warnedAt60s) << c.what;
    if (c.warnedAt60s) {
      EXPECT_EQ(idle["text"], "长时间无人操作，将在10秒后退出登录") << c.what;
      // Four seconds into the ten-second warning leaves 6. The next six seconds, like the ten in
      // the other branch, bring both kinds of row to 70 seconds.
      t.loop.advance(4'000);
      EXPECT_EQ(screen.view()["idle"]["seconds"], 6) << c.what;
      t.loop.advance(6'000);
    } else {
      t.loop.advance(10'000);
    }
    EXPECT_EQ(t.cache.getUserId(), c.signedOutAt70s ? 0 : 4) << c.what;
    EXPECT_EQ(t.topRoute() == "pages/login/index", c.signedOutAt70s) << c.what;
  }
}

// Staying signed in at 65 seconds starts a full new wait: no warning 59 seconds later, one at 60,
// and the sign-out 10 seconds after that.
TEST_F(HomeTest, StaySignedInEndsTheWarningAndTheWaitBeginsAgain) {
  idleTimes = IdleTimes{60'000, 10'000};
  cache.setLoginSession("tok-4", 0, {{"userId", 4}}, {});
  HomeController& screen = open();
  // Stored after the screen has opened, so that the idle sign-out is what has to close it.
  cache.setPlanInfo({{"planId", 9}, {"userId", 4}});
  loop.advance(65'000);
  ASSERT_TRUE(screen.idleSignOut()->warning());
  screen.action("staySignedIn")->run(Json::object());
  EXPECT_EQ(screen.view()["idle"], (Json{{"show", false}}));
  loop.advance(59'000);
  EXPECT_FALSE(screen.idleSignOut()->warning());
  EXPECT_EQ(cache.getUserId(), 4);
  loop.advance(1'000);
  EXPECT_TRUE(screen.idleSignOut()->warning());
  // Signed out as the header's exit does: the stored plan closed in the member's session.
  loop.advance(10'000);
  EXPECT_EQ(cache.getUserId(), 0);
  EXPECT_TRUE(cache.getPlanInfo().is_null());
  EXPECT_TRUE(http.sent().back().request.url.ends_with("/TrainingAction/close2"));
  EXPECT_EQ(testing::tokenOf(http.sent().back().request), "tok-4");
  EXPECT_EQ(topRoute(), "pages/login/index");
}

// A visitor's screen has no idle sign-out object at all, so callers must expect null. The time
// advanced is ten times the idle limit.
TEST_F(HomeTest, AVisitorIsNeverSignedOutForBeingIdle) {
  idleTimes = IdleTimes{60'000, 10'000};
  HomeController& screen = open();
  EXPECT_EQ(screen.idleSignOut(), nullptr);
  loop.advance(600'000);
  EXPECT_EQ(topRoute(), "pages/home/index");
}

// Zero, negative, fractional, non-numeric and empty values fall back to the defaults of 300 and 30
// seconds. Each variable falls back on its own, as "86400" with an empty warning shows.
TEST(IdleTimes, ComeFromTheEnvironmentInWholeSeconds) {
  const std::tuple<const char*, const char*, std::int64_t, std::int64_t> cases[] = {
      {nullptr, nullptr, 300'000, 30'000}, {"20", "5", 20'000, 5'000},    {"0", "-1", 300'000, 30'000},
      {"1.5", "x", 300'000, 30'000},       {"86400", "", 86'400'000, 30'000},
  };
  for (const auto& [idle, warning, idleMs, warningMs] : cases) {
    // A null entry means the variable is unset, which needs unsetenv, since setenv takes no null
    // value.
    if (idle) setenv("VELMORK_IDLE_SIGN_OUT_S", idle, 1);
    else unsetenv("VELMORK_IDLE_SIGN_OUT_S");
    if (warning) setenv("VELMORK_IDLE_WARNING_S", warning, 1);
    else unsetenv("VELMORK_IDLE_WARNING_S");
    const IdleTimes times = IdleTimes::fromEnvironment();
    EXPECT_EQ(times.idleMs, idleMs) << (idle ? idle : "unset");
    EXPECT_EQ(times.warningMs, warningMs) << (warning ? warning : "unset");
  }
  // The environment belongs to the whole process, so both are removed to keep the last row's
  // values from reaching other tests.
  unsetenv("VELMORK_IDLE_SIGN_OUT_S");
  unsetenv("VELMORK_IDLE_WARNING_S");
}

}  // namespace
}  // namespace velmork
