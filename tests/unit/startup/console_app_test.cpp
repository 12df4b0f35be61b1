// Console start-up and lifecycle on the manual loop, with fakes for the link and the cloud.
#include "core/console_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "components/update_gate.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "support/shell_screens.hpp"
#include "core/view_diff.hpp"

namespace velmork {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One list shared by the fakes and the step callback, so the order of events can be checked across
// all of them.
struct Journal {
  std::vector<std::string> entries;
  void add(std::string_view what) { entries.emplace_back(what); }
};

// Notes the virtual time of each reconnect request and does nothing else, so the link stays as
// silent as the test left it.
struct FakeLink final : LinkReconnect {
  Journal& journal;
  std::vector<std::int64_t> reconnects;  // virtual times
  ManualLoop& loop;
  FakeLink(Journal& j, ManualLoop& l) : journal(j), loop(l) {}
  void nrconnect() override { reconnects.push_back(loop.now()); }
};

// Keeps the answer callback instead of calling it. The test decides when the launch data arrives,
// whether it fails, or whether it comes after the console is gone. A further request replaces the
// callback held here.
struct FakeLaunchData final : LaunchDataSource {
  Journal& journal;
  std::function<void(std::optional<Json>)> pending;
  explicit FakeLaunchData(Journal& j) : journal(j) {}
  void initData(std::function<void(std::optional<Json>)> done) override {
    journal.add("initData");
    pending = std::move(done);
  }
};

// Faults from the page and faults found by the console are kept apart, so a test can tell which
// way an error came in.
struct FakeErrorReporting final : ErrorReporting {
  Journal& journal;
  std::vector<Json> pageErrors;
  std::vector<std::string> errors;
  explicit FakeErrorReporting(Journal& j) : journal(j) {}
  void start() override { journal.add("error reporting started"); }
  void reportPageError(const Json& error) override { pageErrors.push_back(error); }
  void reportError(std::string_view what) override { errors.emplace_back(what); }
};

// Everything one console needs, with fakes around it.
struct Rig {
  Rig() {
    previousSink = log::setSink([this](log::Level, std::string_view line) { logLines.emplace_back(line); });
    // What the page holds after each message: the whole view, then its changes applied.
    app.setViewSink([this](Json message) {
      // Read first, because the whole-view branch moves the message away.
      const Json round = message.value("round", Json());
      if (message.contains("changes")) {
        // Changes fit only the view they were worked out from, so their base must be the sequence
        // number the page holds now.
        EXPECT_EQ(message["base"], page["seq"]);
        EXPECT_TRUE(applyViewChanges(page, message["changes"]));
        page["seq"] = message["seq"];
      } else {
        page = std::move(message);
      }
      // A full copy is kept for each message, so later changes do not alter the views a test looks
      // back at.
      views.push_back(page);
      // Applied: confirmed in the next turn, as the page does.
      loop.post([this, round] { app.pageApplied(Json{{"round", round}}); });
    });
  }
  // The sink writes into logLines through this object, so the earlier one is put back before the
  // members are destroyed.
  ~Rig() { log::setSink(previousSink); }

  // Runs what is due now without moving the clock, so looking at the view does not use up any
  // timer. Gives null when nothing was ever sent.
  Json lastView() {
    loop.runReady();
    return views.empty() ? Json() : views.back();
  }
  // Listed from the bottom of the stack to the top, so the shown screen is last.
  std::vector<std::string> stackRoutes() {
    std::vector<std::string> routes;
    for (const auto& s : app.navigator().stack()) routes.push_back(s.route.path);
    return routes;
  }
  // Sends an action and then lets the guard's 1000 ms pass, so that the next one is not dropped.
  // Tests about the window itself call pageAction directly.
  void action(std::string_view screen, std::string_view name, Json args = Json::object()) {
    app.pageAction(Json{{"screen", screen}, {"name", name}, {"args", std::move(args)}});
    loop.advance(1100);  // past the tap guard's window
  }
  // A machine message arrives now.
  void machineMessage() { heart = loop.wallNow(); }

  // The members are in the order the console needs: it takes references to the loop, the cache and
  // the fakes, so app comes last and is destroyed first.
  ManualLoop loop;
  MemoryKeyValueStore memory;
  LocalState cache{memory, std::nullopt};
  Journal journal;
  FakeLink link{journal, loop};
  FakeLaunchData launch{journal};
  FakeErrorReporting errors{journal};
  // Empty until a machine message arrives. The console reads it through a callback, so it sees the
  // value of the moment it asks.
  std::optional<std::int64_t> heart;  // socketTime.heart
  Json page;
  std::vector<Json> views;
  std::vector<std::string> logLines;
  log::Sink previousSink;
  ConsoleApp app{ConsoleParts{
      loop, cache,
      [this]() -> LinkReconnect& {
        journal.add("link created");
        return link;
      },
      [this] { return heart; }, launch, errors,
      [this](ConsoleServices& services) {
        journal.add("screens registered");
        registerShellScreens(services);
      },
      [this](std::string_view step) { journal.add(std::string("step ") + std::string(step)); }}};
};

// Inheriting the rig lets these tests use its members by name. Tests that need several rigs, or
// must destroy the console themselves, stand outside this fixture.
class Console : public ::testing::Test, public Rig {};

TEST_F(Console, StartUpRunsItsStepsInOrderAndOpensLogin) {
  cache.setLanguage("en");
  cache.setUserInfo(Json{{"userId", 42}});  // a stored session is never resumed
  app.start();
  // A step is reported after its work is done, so "link created" comes before "step link". The
  // launch data is asked for before login opens but not waited for: it is never answered here, and
  // login opens all the same.
  EXPECT_THAT(journal.entries,
              ElementsAre("step routes", "link created", "step link", "step catalogue", "screens registered",
                          "step services", "error reporting started", "step errorReporting", "step application",
                          "initData", "step login"));
  EXPECT_EQ(app.catalogue()->locale(), "en");
  EXPECT_EQ(app.global().powerUnit, "kg");
  EXPECT_TRUE(app.global().online);
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/login/index"));
  const Json view = lastView();
  EXPECT_EQ(view["stack"][0]["route"], "pages/login/index");
  EXPECT_EQ(view["global"]["powerUnit"], "kg");
  EXPECT_EQ(view["toast"], nullptr);
}

TEST_F(Console, UnknownStoredLanguageStartsInChinese) {
  // Written straight into the store as JSON text, hence the inner quotes, to put there a language
  // the console has no texts for.
  memory.write("language", "\"fr\"");
  app.start();
  EXPECT_EQ(app.catalogue()->locale(), "zh");
}

Json mode(std::string_view code) { return Json{{"uniqueCode", code}, {"name", code}}; }

TEST_F(Console, LaunchDataInAnyOrderGivesTheFixedModeOrder) {
  app.start();
  app.onLaunch();  // launched once only: start-up has done it
  EXPECT_EQ(std::count(journal.entries.begin(), journal.entries.end(), "initData"), 1);
  EXPECT_THAT(logLines, ::testing::Contains("App Launch"));
  ASSERT_TRUE(launch.pending);
  Json modes = Json::array();
  // Nine codes in mixed order. M99 has no place in the fixed order and is dropped, so eight
  // remain.
  for (const char* code : {"M02", "M08", "M99", "M01", "M04", "M06", "M03", "M05", "M07"}) modes.push_back(mode(code));
  const Json settings{{"powerUnit", "lb"}, {"sysMode", 1}};
  launch.pending(Json{{"settingInfo", settings}, {"modeList", modes}});
  EXPECT_EQ(app.global().powerUnit, "lb");
  // The settings are stored whole, including sysMode, and not just the unit that is used here.
  EXPECT_EQ(cache.getTouristSettingInfo(), settings);
  std::vector<std::string> codes;
  for (const Json& m : cache.getFitnessModeList()) codes.push_back(m["uniqueCode"].get<std::string>());
  // The fixed order is not by number: the odd codes come first, then M08, M06, M04 and M02.
  EXPECT_THAT(codes, ElementsAre("M01", "M03", "M05", "M07", "M08", "M06", "M04", "M02"));
  EXPECT_EQ(lastView()["global"]["powerUnit"], "lb");
}

TEST_F(Console, FailedLaunchDataKeepsEarlierValues) {
  const Json earlierModes = Json::array({mode("M01")});
  cache.setFitnessModeList(earlierModes);
  cache.setTouristSettingInfo(Json{{"powerUnit", "kg"}});
  app.start();
  // An empty answer stands for a failed request. It must not overwrite what an earlier run stored.
  launch.pending(std::nullopt);
  EXPECT_EQ(cache.getFitnessModeList(), earlierModes);
  EXPECT_EQ(cache.getTouristSettingInfo(), (Json{{"powerUnit", "kg"}}));
  EXPECT_EQ(app.global().powerUnit, "kg");
}

TEST_F(Console, WatchdogDoesNothingBeforeAnyMachineMessage) {
  app.start();
  app.onShow();
  // Without a first message there is no silence to measure, however long the window is shown.
  loop.advance(60'000);
  EXPECT_TRUE(link.reconnects.empty());
}

// The check runs every 5 s and acts on more than 3 s of silence. A message at 1999 is 3001 ms old
// at the 5000 tick, so the reconnect comes then. One at 2000 is exactly 3000 old, which is not
// enough, so it waits for the 10000 tick, 8000 ms after the message.
TEST(ConsoleWatchdog, ReconnectsWithinThreeToEightSecondsOfTheLastMessageThenEveryFiveSeconds) {
  // The last machine message arrives at these times after the window was shown.
  for (std::int64_t lastMessageAt : {0, 1, 1999, 2000, 2001, 4999, 5000, 7000, 12'345}) {
    // A new rig each time, so the ticks start at 0 again and the message time is also its place
    // between them.
    Rig rig;
    rig.app.start();
    rig.app.onShow();
    rig.loop.advance(lastMessageAt);
    rig.machineMessage();
    rig.loop.advance(20'000);
    ASSERT_GE(rig.link.reconnects.size(), 2u) << lastMessageAt;
    const std::int64_t first = rig.link.reconnects[0] - lastMessageAt;
    EXPECT_GT(first, 3000) << lastMessageAt;
    EXPECT_LE(first, 8000) << lastMessageAt;
    // The machine stays silent after the first attempt, so the next tick asks again.
    EXPECT_EQ(rig.link.reconnects[1] - rig.link.reconnects[0], 5000) << lastMessageAt;
    EXPECT_THAT(rig.logLines, ::testing::Contains(HasSubstr("socketCheck nrconnect")));
  }
}

TEST_F(Console, WatchdogLeavesATalkingLinkAlone) {
  app.start();
  app.onShow();
  // With a message each second, no tick in these 40 s can find a silence near the limit.
  for (int i = 0; i < 40; ++i) {
    machineMessage();
    loop.advance(1000);
  }
  EXPECT_TRUE(link.reconnects.empty());
}

TEST_F(Console, HideStopsTheWatchdogAndARestoreRunsExactlyOne) {
  app.start();
  app.onShow();
  machineMessage();
  app.onHide();
  EXPECT_FALSE(app.watchdogRunning());
  EXPECT_THAT(logLines, ::testing::Contains("App Hide"));
  // Long enough for several ticks, so a timer that survived hiding would have reconnected.
  loop.advance(30'000);
  EXPECT_TRUE(link.reconnects.empty());

  // Counted while hidden, so the difference below is exactly what the two onShow calls add.
  const std::size_t timersBefore = loop.pendingCount();
  app.onShow();
  app.onShow();  // a window system that reports shown twice still gets one watchdog
  EXPECT_EQ(loop.pendingCount(), timersBefore + 1);
  machineMessage();
  // The message comes right after showing, so the tick at 5 s finds 5 s of silence and the next,
  // at 10 s, lies outside this span. A second watchdog would make it two reconnects.
  loop.advance(9'000);
  EXPECT_EQ(link.reconnects.size(), 1u);  // one watchdog: one reconnect at the tick past 3 s
}

TEST_F(Console, NavigationBetweenTheFourRoutesWithQueryStrings) {
  app.start();
  action("pages/login/index", "visitorLogin");
  // Login is replaced, not covered: there is no way back to it from home.
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index"));
  EXPECT_EQ(app.navigator().top()->route.params.at("active"), "0");

  action("pages/home/index", "startTraining", Json{{"uniqueCode", "M05"}, {"count", 12}});
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/training/index"));
  const auto& params = app.navigator().top()->route.params;
  EXPECT_EQ(params.at("uniqueCode"), "M05");
  // Route parameters are text, so the number 12 given to the action arrives as "12".
  EXPECT_EQ(params.at("count"), "12");
  EXPECT_EQ(params.at("active"), "0");

  action("pages/training/index", "finish");
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index"));
  // Taken after the training screen has been left, to show below that opening and closing the
  // settings keeps this very screen and does not build a new one.
  const std::uint64_t homeId = app.navigator().top()->id;

  action("pages/home/index", "openSetting");
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index", "pages/home/setting"));
  EXPECT_EQ(app.navigator().stack()[0].id, homeId);  // the screen below stays alive
  const Json view = lastView();
  EXPECT_EQ(view["stack"].size(), 2u);
  EXPECT_EQ(view["stack"][1]["route"], "pages/home/setting");

  action("pages/home/setting", "back");
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index"));
  EXPECT_EQ(app.navigator().top()->id, homeId);

  action("pages/home/index", "openSetting");
  // Unlike a redirect, a relaunch clears the whole stack, here both home and the settings.
  app.navigator().reLaunch("pages/login/index");
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/login/index"));
}

// The updater's gate hears every move: what waits during a set goes when the set ends.
TEST_F(Console, AnUpdateWaitsForTheEndOfASet) {
  UpdateGate gate;
  std::vector<std::string> shown;
  // The gate learns where the user is only through this hook, so a move that is not reported would
  // leave it with a stale answer.
  app.setScreenShown([&](const std::string& route) {
    shown.push_back(route);
    gate.shown(route);
  });
  app.start();
  action("pages/login/index", "visitorLogin");
  action("pages/home/index", "startTraining", Json{{"uniqueCode", "M05"}, {"count", 12}});
  int went = 0;
  // Asked for during a set, so the gate has to hold the callback.
  gate.whenNobodyTrains([&] { ++went; });
  // Ten minutes without a move: waiting alone must not let the update through.
  loop.advance(10 * 60 * 1000);
  EXPECT_EQ(went, 0);
  // Going back to home ends the set, and the held callback runs once.
  action("pages/training/index", "finish");
  EXPECT_EQ(went, 1);
  EXPECT_THAT(shown, ElementsAre("pages/login/index", "pages/home/index", "pages/training/index", "pages/home/index"));
}

TEST_F(Console, RouteParametersLeaveOutEmptyValues) {
  app.start();
  EXPECT_TRUE(app.navigator().redirectTo(
      buildRoute("/pages/training/index", Json{{"uniqueCode", "M01"}, {"count", ""}, {"active", 2}})));
  // The empty count is left out altogether, not kept as an empty text, while the number 2 becomes
  // "2".
  const auto& params = app.navigator().top()->route.params;
  EXPECT_EQ(params.count("count"), 0u);
  EXPECT_EQ(params.at("active"), "2");
  // An unknown route is refused and the stack stays as it was.
  EXPECT_FALSE(app.navigator().redirectTo("pages/unknown/index"));
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/training/index"));
  EXPECT_FALSE(app.navigator().navigateBack());  // nothing below
}

TEST_F(Console, ToastShowsForFifteenHundredMilliseconds) {
  app.start();
  app.toast().show("first");
  EXPECT_EQ(lastView()["toast"]["text"], "first");
  loop.advance(1000);
  app.toast().show("second");  // replaces, and its own 1500 ms start now
  EXPECT_EQ(lastView()["toast"]["text"], "second");
  // The first toast's time would end at 1500 and this runs to 2499, so the check fails if the old
  // timer still clears the toast. The second one goes at 1000 + 1500 = 2500.
  loop.advance(1499);
  EXPECT_EQ(lastView()["toast"]["text"], "second");
  loop.advance(1);
  EXPECT_EQ(lastView()["toast"], nullptr);
}

TEST_F(Console, AToastAskedForLaterShowsWithItsIcon) {
  app.start();
  // The returned function can be kept and called later, as an answer from the cloud would do.
  auto show = app.toast().later();
  show("保存成功", "success");
  EXPECT_EQ(lastView()["toast"]["text"], "保存成功");
  EXPECT_EQ(lastView()["toast"]["icon"], "success");
  loop.advance(ConsoleApp::publishGapMs);
  app.toast().show("plain");
  loop.advance(ConsoleApp::publishGapMs);
  EXPECT_EQ(lastView()["toast"]["text"], "plain");
  // The icon belongs to the toast that asked for it; the next toast must not inherit it.
  EXPECT_FALSE(lastView()["toast"].contains("icon"));
}

TEST_F(Console, ChangesInARowArePublishedOnce) {
  app.start();
  // Lets the start-up views go out first, so that the count below starts from nothing.
  loop.runReady();
  views.clear();
  for (int i = 0; i < 10; ++i) {
    app.toast().show("toast " + std::to_string(i));
    app.changed();
  }
  // Twenty reasons to publish fall into one gap, so one message goes out, with the state at its
  // end.
  loop.advance(ConsoleApp::publishGapMs);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["toast"]["text"], "toast 9");
  app.changed();  // nothing moved: nothing is sent
  loop.advance(ConsoleApp::publishGapMs);
  EXPECT_EQ(views.size(), 1u);
  // No time passes here: the page gets its view without waiting for the gap, and under a new
  // sequence number although nothing in it changed.
  app.pageReady();  // a page that just loaded gets the view at once
  EXPECT_EQ(views.size(), 2u);
  EXPECT_GT(views[1]["seq"].get<int>(), views[0]["seq"].get<int>());
}

// Page tests press the next guarded button once the page shows the gate open again, so the view
// must say when it closes and when it reopens without anything else changing.
TEST_F(Console, TheViewShowsTheTapGuardClosingAndReopening) {
  app.start();
  app.pageReady();
  EXPECT_EQ(lastView()["global"]["tapReady"], true);
  EXPECT_EQ(lastView()["global"]["tapWindows"], 0);
  // Sent directly, because the rig's action() would let the window pass before the view could be
  // looked at.
  app.pageAction(Json{{"screen", "pages/login/index"}, {"name", "visitorLogin"}, {"args", Json::object()}});
  loop.advance(ConsoleApp::publishGapMs);
  EXPECT_EQ(lastView()["global"]["tapReady"], false);
  EXPECT_EQ(lastView()["global"]["tapWindows"], 1);
  // Together with the gap already waited this makes the window's length less 1 ms, the last moment
  // at which the guard must still be closed.
  loop.advance(TapGuard::buttonWindowMs - ConsoleApp::publishGapMs - 1);
  EXPECT_EQ(lastView()["global"]["tapReady"], false);
  // The last millisecond opens the guard, and the gap gives the view time to say so with no other
  // change to trigger it.
  loop.advance(1 + ConsoleApp::publishGapMs);
  EXPECT_EQ(lastView()["global"]["tapReady"], true);
  // The count goes up when a window closes the guard, not when it opens again, so a page can tell
  // a new window from the one it saw.
  EXPECT_EQ(lastView()["global"]["tapWindows"], 1);
}

TEST_F(Console, PageMessagesAreCheckedBeforeAController) {
  app.start();
  // Each message breaks one rule: not an object, a screen that is not open, an action the screen
  // lacks, a wrong type, arguments that are no object, or an argument the action does not declare.
  const std::vector<Json> bad{
      Json(),
      Json::array(),
      Json{{"screen", "pages/home/index"}, {"name", "openSetting"}},       // not in the stack
      Json{{"screen", "pages/login/index"}, {"name", "nope"}},             // unknown action
      Json{{"screen", 5}, {"name", "visitorLogin"}},                       // wrong type
      Json{{"screen", "pages/login/index"}, {"name", "visitorLogin"}, {"args", Json::array()}},
      Json{{"screen", "pages/login/index"}, {"name", "visitorLogin"}, {"args", {{"extra", 1}}}},
  };
  for (const Json& message : bad) EXPECT_NO_THROW(app.pageAction(message));
  // Time for an action that got through by mistake to show its effect on the stack.
  loop.advance(2000);
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/login/index"));

  // The valid form of the same action works afterwards, so the refusals above have not blocked the
  // screen.
  action("pages/login/index", "visitorLogin");
  action("pages/home/index", "startTraining", Json{{"uniqueCode", "M01"}, {"count", "12"}});  // count must be a number
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index"));
}

TEST_F(Console, TapGuardDropsASecondPressWithinItsWindow) {
  app.start();
  app.pageAction(Json{{"screen", "pages/login/index"}, {"name", "visitorLogin"}});
  // Home is already open by now, so this press is valid in itself and only the guard can drop it.
  // The window therefore covers the whole console, not one screen or button.
  app.pageAction(Json{{"screen", "pages/home/index"}, {"name", "openSetting"}});  // within 1000 ms
  loop.advance(2000);
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index"));
}

TEST_F(Console, PageErrorsGoToErrorReporting) {
  app.start();
  app.pageError(Json{{"message", "x is undefined"}, {"line", 3}});
  ASSERT_EQ(errors.pageErrors.size(), 1u);
  EXPECT_EQ(errors.pageErrors[0]["message"], "x is undefined");
}

// A screen whose one action fails, to bring an exception from a controller into the console's
// handling of page messages.
class ThrowingScreen final : public ScreenController {
 public:
  ThrowingScreen() {
    addAction("fault", {}, [](const Json&) { throw std::runtime_error("action fault"); });
  }
  Json view() const override { return Json::object(); }
};

TEST_F(Console, ScreenFaultsReachErrorReportingAndTheConsoleKeepsAScreen) {
  app.start();
  // An action that throws.
  app.navigator().setFactory(routes::home, [](const Route&) { return std::make_unique<ThrowingScreen>(); });
  // Must follow start(), which registers the shell's own screens; the factory set just before
  // takes the place of the one for home.
  app.navigator().redirectTo(routes::home);
  EXPECT_NO_THROW(app.pageAction(Json{{"screen", "pages/home/index"}, {"name", "fault"}}));
  ASSERT_EQ(errors.errors.size(), 1u);
  // The report names the route and the action joined by a slash, along with the exception's text,
  // so the failing button can be found.
  EXPECT_THAT(errors.errors[0], HasSubstr("pages/home/index/fault"));
  EXPECT_THAT(errors.errors[0], HasSubstr("action fault"));

  // A screen that cannot be built: the one shown stays.
  app.navigator().setFactory(routes::training, [](const Route&) -> std::unique_ptr<ScreenController> {
    throw std::runtime_error("cannot build");
  });
  // The factory's exception becomes a false result and a report. The new screen has to be built
  // before the old one is given up, or the stack would end up empty.
  EXPECT_FALSE(app.navigator().redirectTo(routes::training));
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index"));
  ASSERT_EQ(errors.errors.size(), 2u);
  EXPECT_THAT(errors.errors[1], HasSubstr("cannot build"));
}

// Leaves one of each kind of work outstanding, destroys the console, and then lets all of it come
// due.
TEST(ConsoleLifetime, NothingOfAConsoleThatIsGoneRuns) {
  ManualLoop loop;
  MemoryKeyValueStore memory;
  LocalState cache{memory, std::nullopt};
  Journal journal;
  FakeLink link{journal, loop};
  FakeLaunchData launch{journal};
  FakeErrorReporting errors{journal};
  // Set from the start, so a watchdog that outlived the console would find a long silence and
  // reconnect.
  std::int64_t heart = 0;
  int views = 0;
  auto app = std::make_unique<ConsoleApp>(ConsoleParts{
      loop, cache, [&]() -> LinkReconnect& { return link; }, [&] { return std::optional<std::int64_t>(heart); },
      launch, errors, [](ConsoleServices& services) { registerShellScreens(services); }, {}});
  app->setViewSink([&](Json) { ++views; });
  app->start();
  app->onShow();                          // the watchdog runs
  app->changed();                         // a publish is due
  app->toast().show("still showing");     // the toast's own timer
  ASSERT_TRUE(launch.pending);            // the launch data is on its way
  const Json settingsBefore = cache.getTouristSettingInfo();
  auto lateToast = app->toast().later();  // a cloud answer to a screen long gone
  // The loop has not run since start(), so the publish, the toast's timer and the watchdog are all
  // still waiting at this point.
  app.reset();
  lateToast("保存成功", "success");
  // The callback held by the launch source outlives the console. Calling it must neither touch the
  // destroyed object nor change the stored settings.
  launch.pending(Json{{"settingInfo", {{"powerUnit", "lb"}}}, {"modeList", Json::array()}});
  loop.advance(60'000);
  EXPECT_EQ(views, 0);
  EXPECT_TRUE(link.reconnects.empty());
  EXPECT_EQ(cache.getTouristSettingInfo(), settingsBefore);
  // A repeating timer would still be pending after any length of time, so zero shows that the
  // watchdog is gone and not just quiet.
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(ModeOrder, OtherCodesAreDroppedAndMissingOnesLeftOut) {
  const Json list = Json::array({Json{{"uniqueCode", "M02"}}, Json{{"uniqueCode", "X"}}, Json{{"uniqueCode", "M01"}},
                                 Json{{"name", "no code"}}});
  EXPECT_EQ(orderModeList(list), Json::array({Json{{"uniqueCode", "M01"}}, Json{{"uniqueCode", "M02"}}}));
  // Anything that is not an array gives an empty list, not an exception.
  EXPECT_EQ(orderModeList(Json("not a list")), Json::array());
}

TEST(ModeOrder, ARepeatedCodeKeepsItsLastEntry) {
  const Json list = Json::array({Json{{"uniqueCode", "M03"}, {"code", 1}}, Json{{"uniqueCode", "M01"}},
                                 Json{{"uniqueCode", "M03"}, {"code", 2}}});
  // The later entry wins, but its place comes from the fixed order: M03 stands after M01 although
  // it came first in the list.
  EXPECT_EQ(orderModeList(list), Json::array({Json{{"uniqueCode", "M01"}}, Json{{"uniqueCode", "M03"}, {"code", 2}}}));
}

}  // namespace
}  // namespace velmork

namespace velmork {
namespace {

// The navigator owns the screen, so the counts live in the test and are reached by reference.
class VisibilityProbe final : public ScreenController {
 public:
  VisibilityProbe(int& shows, int& hides) : shows_(shows), hides_(hides) {}
  Json view() const override { return Json::object(); }
  void onShow() override { ++shows_; }
  void onHide() override { ++hides_; }

 private:
  int& shows_;
  int& hides_;
};

TEST_F(Console, TheWindowBeingHiddenAndShownReachesTheShownScreen) {
  app.start();
  int shows = 0;
  int hides = 0;
  app.navigator().setFactory(routes::home, [&](const Route&) { return std::make_unique<VisibilityProbe>(shows, hides); });
  // Opening the screen does not count as showing it: the one show expected below comes from the
  // window.
  app.navigator().redirectTo(routes::home);
  app.onHide();
  app.onShow();
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(shows, 1);
}

// Counts the launch data reaching it, with the mode list it then finds stored.
class LaunchProbe final : public ScreenController {
 public:
  LaunchProbe(LocalState& cache, std::vector<std::size_t>& seen) : cache_(cache), seen_(seen) {}
  Json view() const override { return Json::object(); }
  void onLaunchData() override { seen_.push_back(cache_.getFitnessModeList().size()); }

 private:
  LocalState& cache_;
  std::vector<std::size_t>& seen_;
};

TEST_F(Console, LaunchDataIsAskedForAgainWithBackOffUntilItComesAndTheOpenScreensAreTold) {
  std::vector<std::size_t> seen;
  app.start();
  app.navigator().setFactory(routes::home, [&](const Route&) { return std::make_unique<LaunchProbe>(cache, seen); });
  app.navigator().redirectTo(routes::home);
  // One failure after another: each retry waits twice as long as the one before, at most 30 s.
  std::vector<std::int64_t> asked;
  std::int64_t last = loop.now();
  for (int failure = 0; failure < 8; ++failure) {
    ASSERT_TRUE(launch.pending);
    // Taken out before it is called, so that a callback found in pending afterwards can only come
    // from a new request.
    auto done = std::exchange(launch.pending, nullptr);
    done(std::nullopt);
    EXPECT_FALSE(app.global().launchDataArrived);
    while (!launch.pending) loop.advance(100);
    // Time moves in steps of 100 ms, which divides each expected wait, so the measured values are
    // exact.
    asked.push_back(loop.now() - last);
    last = loop.now();
  }
  // After 16000 the next doubling would give 32000, which the limit cuts to 30000, and it stays
  // there.
  EXPECT_THAT(asked, ElementsAre(1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000));
  // Screens are told of data that has come, not of failed attempts.
  EXPECT_TRUE(seen.empty());

  launch.pending(Json{{"settingInfo", {{"powerUnit", "lb"}}}, {"modeList", Json::array({mode("M03"), mode("M01")})}});
  EXPECT_TRUE(app.global().launchDataArrived);
  EXPECT_EQ(app.global().powerUnit, "lb");
  EXPECT_THAT(seen, ElementsAre(2u));  // the screen found the list stored when it was told
  launch.pending = nullptr;
  // Four times the longest wait, so a retry still planned would have shown itself.
  loop.advance(120'000);
  EXPECT_FALSE(launch.pending);  // arrived: nothing more is asked
}

TEST_F(Console, LaunchDataThatComesAfterAMemberSignedInLeavesTheMembersUnit) {
  app.start();
  launch.pending(std::nullopt);
  // The member signs in between the failed request and its retry, so the visitor settings arrive
  // when the unit already belongs to the member.
  cache.setUserInfo(Json{{"userId", 31}});
  app.global().powerUnit = "lb";
  loop.advance(1000);
  ASSERT_TRUE(launch.pending);
  launch.pending(Json{{"settingInfo", {{"powerUnit", "kg"}}}, {"modeList", Json::array({mode("M01")})}});
  // The answer is still stored for visitors and the modes are taken over; just the unit in use is
  // left alone.
  EXPECT_EQ(app.global().powerUnit, "lb");
  EXPECT_EQ(cache.getTouristSettingInfo(), (Json{{"powerUnit", "kg"}}));
  EXPECT_EQ(cache.getFitnessModeList().size(), 1u);
}

}  // namespace
}  // namespace velmork
