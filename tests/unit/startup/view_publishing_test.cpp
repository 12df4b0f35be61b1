// Publishing to the page: chart operations travel after the view that shows their screen, in
// call order, and never for a screen the page does not have.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/console_app.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "support/shell_screens.hpp"

namespace velmork {
namespace {

struct NoLink final : LinkReconnect {
  void nrconnect() override {}
  double messagesPerSecond() const override { return rate; }
  double rate = 0;  // how fast the machine's messages come
};
struct NoLaunchData final : LaunchDataSource {
  void initData(std::function<void(std::optional<Json>)>) override {}
};
struct NoErrorReporting final : ErrorReporting {
  void start() override {}
  void reportPageError(const Json&) override {}
};

// A screen with one chart whose points it keeps, as a live screen would.
class ChartScreen final : public ScreenController {
 public:
  explicit ChartScreen(ConsoleServices& services) : services_(services) {
    addAction("add", {{"y", ArgType::number}}, [this](const Json& args) { add(args["y"].get<double>()); });
  }
  Json view() const override {
    ++viewBuilds;
    return Json{{"points", points_.size()}, {"title", "curve"}, {"gauge", {{"caption", "Pulls"}, {"pulls", pulls}}}};
  }
  // With `liveMembers` on, the screen names the member its live frames move (beside a caption
  // they do not).
  std::optional<LiveMembers> liveView() const override {
    return liveMembers ? std::optional(LiveMembers{{{"gauge", "pulls"}, pulls}}) : std::nullopt;
  }
  bool liveMembers = false;
  int pulls = 0;
  // Counts its own changes, as a busy screen does to spare the console building its view.
  std::optional<std::uint64_t> viewRevision() const override { return points_.size(); }
  mutable int viewBuilds = 0;
  void resendCharts() override {
    Json data = Json::array();
    for (std::size_t i = 0; i < points_.size(); ++i) data.push_back(Json::array({i, points_[i]}));
    services_.chart(screenId(), "curve",
                    Json::array({Json{{"op", "reset"}}, Json{{"op", "replace"}, {"series", 0}, {"data", data}}}));
  }
  void add(double y) {
    points_.push_back(y);
    services_.chart(screenId(), "curve",
                    Json::array({Json{{"op", "append"},
                                      {"series", 0},
                                      {"points", Json::array({Json::array({points_.size() - 1, y})})}}}));
  }

 private:
  ConsoleServices& services_;
  std::vector<double> points_;
};

struct Published {
  std::string event;  // "view" or "chart"
  Json payload;
};

class Publishing : public ::testing::Test {
 protected:
  Publishing() {
    previousSink_ = log::setSink([this](log::Level, std::string_view line) { logLines.emplace_back(line); });
    app.setViewSink([this](Json view) { out.push_back({"view", std::move(view)}); });
    app.setChartSink([this](Json chart) { out.push_back({"chart", std::move(chart)}); });
    app.setRoundEnd([this] { roundEnds.push_back(out.size()); });
    app.start();
    loop.runReady();
    app.pageReady();  // the page is up
    confirm();
    out.clear();
  }
  ~Publishing() override { log::setSink(previousSink_); }

  ChartScreen& home() {
    return static_cast<ChartScreen&>(*app.navigator().find("pages/home/index")->controller);
  }
  std::uint64_t homeId() { return app.navigator().find("pages/home/index")->id; }
  // The page confirms every round it was sent, as the real page does once it has applied them.
  void confirm() {
    for (const Published& p : out) {
      if (p.payload.contains("round")) app.pageApplied(Json{{"round", p.payload["round"]}});
    }
  }
  // Lets a publish go out, and the page take it.
  void step() {
    loop.advance(ConsoleApp::publishGapMs);
    confirm();
  }
  // The published messages since the last call, as "view" / "chart:<screen>:<op>,<op>".
  std::vector<std::string> drain() {
    step();
    std::vector<std::string> seen;
    for (const Published& p : out) {
      if (p.event == "view") {
        seen.emplace_back("view");
        continue;
      }
      std::string line = "chart:" + std::to_string(p.payload["screen"].get<std::uint64_t>()) + ":";
      for (const Json& op : p.payload["ops"]) {
        line += op["op"].get<std::string>();
        if (op["op"] == "append") line += std::to_string(op["points"][0][1].get<int>());
        line += ",";
      }
      seen.push_back(line);
    }
    out.clear();
    return seen;
  }
  std::string chartLine(std::string_view ops) { return "chart:" + std::to_string(homeId()) + ":" + std::string(ops); }

  ManualLoop loop;
  MemoryKeyValueStore memory;
  LocalState cache{memory, std::nullopt};
  NoLink link;
  NoLaunchData launch;
  NoErrorReporting errors;
  std::vector<Published> out;
  std::vector<std::size_t> roundEnds;  // how many messages had gone out at each round's end
  std::vector<std::string> logLines;
  log::Sink previousSink_;
  ConsoleApp app{ConsoleParts{loop, cache, [this]() -> LinkReconnect& { return link; }, [] { return std::nullopt; },
                              launch, errors,
                              [](ConsoleServices& services) {
                                services.navigator.setFactory(routes::home, [&services](const Route&) {
                                  return std::make_unique<ChartScreen>(services);
                                });
                                registerShellScreens(services);
                              },
                              {}}};
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(Publishing, ANewScreenGetsItsChartsWholeAfterTheViewThatShowsIt) {
  app.navigator().navigateTo(routes::home);
  home().add(1);  // before the page has seen the screen: part of the whole content
  home().add(2);
  EXPECT_THAT(drain(), ElementsAre("view", chartLine("reset,replace,")));
  // The resent content carries both points.
  app.navigator().navigateBack();
  app.navigator().navigateTo(routes::home);
  home().add(7);
  step();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].payload["ops"][1]["data"], Json::parse("[[0,7]]"));
}

TEST_F(Publishing, LaterOperationsKeepTheirOrderAndOneChartsRunIsOneMessage) {
  app.navigator().navigateTo(routes::home);
  drain();
  home().add(3);
  home().add(4);
  home().add(5);
  EXPECT_THAT(drain(), ElementsAre("view", chartLine("append3,append4,append5,")));
  EXPECT_THAT(drain(), IsEmpty());
}

TEST_F(Publishing, OperationsForAScreenThatWentAreDropped) {
  app.navigator().navigateTo(routes::home);
  drain();
  const std::uint64_t gone = homeId();
  home().add(3);
  app.navigator().navigateBack();
  EXPECT_THAT(drain(), ElementsAre("view"));
  // A late callback naming the screen that went, or one never in the stack, queues nothing.
  app.chart(gone, "curve", Json::array({Json{{"op", "reset"}}}));
  app.chart(999, "curve", Json::array({Json{{"op", "reset"}}}));
  EXPECT_THAT(drain(), IsEmpty());
}

TEST_F(Publishing, AReconnectedPageGetsTheWholeViewThenEveryChartWhole) {
  app.navigator().navigateTo(routes::home);
  home().add(1);
  drain();
  home().add(2);  // queued, then overtaken by the reconnect
  app.pageReady();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].event, "view");
  EXPECT_FALSE(out[0].payload.contains("changes"));
  EXPECT_EQ(out[0].payload["stack"][1]["view"]["points"], 2);
  EXPECT_EQ(out[1].payload["ops"][1]["data"], Json::parse("[[0,1],[1,2]]"));
  out.clear();
  EXPECT_THAT(drain(), IsEmpty());
}

TEST_F(Publishing, AChartHostThatCameUpLateGetsItsScreensChartsWholeOnce) {
  app.navigator().navigateTo(routes::home);
  home().add(1);
  drain();
  home().add(2);  // queued, then overtaken by the request
  app.pageChartsWanted(Json{{"screen", homeId()}});
  app.pageChartsWanted(Json{{"screen", homeId()}});  // a second host of the same screen
  step();
  std::vector<Json> charts;
  for (const Published& p : out) {
    if (p.event == "chart") charts.push_back(p.payload);
  }
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0]["ops"][1]["data"], Json::parse("[[0,1],[1,2]]"));
  out.clear();
  for (const Json& bad : {Json{{"screen", 999}}, Json{{"screen", "2"}}, Json()}) app.pageChartsWanted(bad);
  EXPECT_THAT(drain(), IsEmpty());
  EXPECT_THAT(logLines, ::testing::Contains(::testing::HasSubstr("chart request dropped")));
}

TEST_F(Publishing, OperationsThatAreNoListAreLoggedAndDropped) {
  app.navigator().navigateTo(routes::home);
  drain();
  app.chart(homeId(), "curve", Json("reset"));
  EXPECT_THAT(drain(), IsEmpty());
  EXPECT_THAT(logLines, ::testing::Contains(::testing::HasSubstr("chart operations dropped")));
}

TEST_F(Publishing, AfterTheWholeViewOnlyWhatMovedIsSent) {
  app.navigator().navigateTo(routes::home);
  step();
  // A screen that came: the stack goes whole (then the screen's charts).
  ASSERT_EQ(out.size(), 2u);
  const Json& opened = out[0].payload;
  ASSERT_TRUE(opened.contains("changes"));
  ASSERT_EQ(opened["changes"].size(), 1u);
  EXPECT_EQ(opened["changes"][0][0], Json::parse(R"(["stack"])"));
  EXPECT_EQ(opened["changes"][0][1].size(), 2u);
  EXPECT_EQ(opened["base"].get<std::uint64_t>() + 1, opened["seq"].get<std::uint64_t>());
  out.clear();

  // One leaf moved: one change, naming it.
  home().add(4);
  app.chart(homeId(), "curve", Json::array());  // nothing to draw: queues nothing
  step();
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out[0].payload["changes"], Json::parse(R"([[["stack",1,"view","points"],1]])"));
  out.clear();

  // Something moved elsewhere: the home screen's view is not even built.
  const int builds = home().viewBuilds;
  app.toast().show("hello");
  step();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload["changes"], Json::parse(R"([[["toast"],{"id":1,"text":"hello"}]])"));
  EXPECT_EQ(home().viewBuilds, builds);
  out.clear();

  // Nothing moved: nothing is sent.
  app.changed();
  step();
  EXPECT_TRUE(out.empty());

  // A screen that went: the stack goes whole again.
  app.navigator().navigateBack();
  step();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload["changes"][0][1].size(), 1u);
}

TEST_F(Publishing, TheNextRoundWaitsUntilThePageHasAppliedTheLast) {
  app.navigator().navigateTo(routes::home);
  drain();
  home().add(1);
  loop.advance(ConsoleApp::publishGapMs);
  ASSERT_EQ(out.size(), 2u);  // the view's new point count, then the point
  const std::uint64_t round = out[1].payload["round"].get<std::uint64_t>();
  EXPECT_EQ(out[0].payload["round"], round);  // one round, one number
  out.clear();

  // Unconfirmed: what moves meanwhile waits, and then goes as one round.
  home().add(2);
  home().add(3);
  loop.advance(100);
  EXPECT_TRUE(out.empty());
  app.pageApplied(Json{{"round", round}});
  EXPECT_THAT(drain(), ElementsAre("view", chartLine("append2,append3,")));

  // A confirmation that names no round sent is dropped and lets nothing go early.
  home().add(4);
  loop.advance(ConsoleApp::publishGapMs);
  out.clear();
  home().add(5);
  for (const Json& bad : {Json{{"round", 999}}, Json{{"round", "1"}}, Json()}) app.pageApplied(bad);
  loop.advance(ConsoleApp::publishGapMs);
  EXPECT_TRUE(out.empty());
  EXPECT_THAT(logLines, ::testing::Contains(::testing::HasSubstr("publish confirmation dropped")));

  // A page that never confirms is published to all the same, after a while.
  loop.advance(ConsoleApp::confirmWaitMs - 2 * ConsoleApp::publishGapMs - 1);
  EXPECT_TRUE(out.empty());
  loop.advance(1);
  EXPECT_THAT(drain(), ElementsAre("view", chartLine("append5,")));
  EXPECT_THAT(logLines, ::testing::Contains(::testing::HasSubstr("has not confirmed publish")));
}

TEST_F(Publishing, BeforeAPageHasSpokenNothingWaitsForAConfirmation) {
  // A console whose page is still loading: nothing it sends now will be confirmed.
  ConsoleApp early{ConsoleParts{loop, cache, [this]() -> LinkReconnect& { return link; },
                                [] { return std::nullopt; }, launch, errors, registerShellScreens, {}}};
  std::vector<Json> views;
  early.setViewSink([&](Json view) { views.push_back(std::move(view)); });
  early.start();
  loop.runReady();
  ASSERT_EQ(views.size(), 1u);
  early.toast().show("hello");
  loop.advance(ConsoleApp::publishGapMs);
  EXPECT_EQ(views.size(), 2u);
  loop.advance(ConsoleApp::confirmWaitMs);
  EXPECT_THAT(logLines, ::testing::Not(::testing::Contains(::testing::HasSubstr("has not confirmed"))));
}

TEST_F(Publishing, RoundsFollowEachOtherNoFasterThanTheGap) {
  app.navigator().navigateTo(routes::home);
  drain();
  home().add(1);
  step();  // published and confirmed at once
  out.clear();
  home().add(2);
  loop.advance(ConsoleApp::publishGapMs - 1);
  EXPECT_TRUE(out.empty());
  EXPECT_THAT(drain(), ElementsAre("view", chartLine("append2,")));
}

// A machine that streams faster than a display shows is published to once a display frame, and
// only once it has slowed down well below that rate at the closer gap again.
TEST_F(Publishing, AFastMachineIsPublishedToAtADisplaysPace) {
  app.navigator().navigateTo(routes::home);
  drain();
  // How long after a round the next one goes, with a change ready at once.
  auto gapAfterARound = [&](int y) {
    home().add(y);
    for (int ms = 0; out.empty() && ms < 100; ++ms) loop.advance(1);
    confirm();
    out.clear();
    home().add(y + 1);
    int waited = 0;
    for (; out.empty() && waited < 100; ++waited) loop.advance(1);
    confirm();
    out.clear();
    return waited;
  };
  struct Row {
    double rate;
    std::int64_t gap;
  };
  const Row rows[] = {{0, ConsoleApp::publishGapMs},          {200, ConsoleApp::publishGapMs},
                      {2000, ConsoleApp::displayPublishGapMs}, {900, ConsoleApp::displayPublishGapMs},
                      {700, ConsoleApp::publishGapMs},         {900, ConsoleApp::publishGapMs},
                      {1000, ConsoleApp::displayPublishGapMs}};
  int y = 0;
  for (const Row& row : rows) {
    link.rate = row.rate;
    EXPECT_EQ(gapAfterARound(y += 10), row.gap) << "at " << row.rate << " messages a second";
  }
  EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                          [](const std::string& line) { return line.find("display's pace") != std::string::npos; }),
            2);
}

// A host hands a round to the page as one message: the round's end comes once, after all of it.
TEST_F(Publishing, ARoundEndsOnceAfterItsMessages) {
  app.navigator().navigateTo(routes::home);
  drain();
  roundEnds.clear();
  home().add(2);
  home().add(3);
  app.changed();
  EXPECT_THAT(drain(), ElementsAre("view", chartLine("append2,append3,")));
  EXPECT_THAT(roundEnds, ElementsAre(2u));
  step();  // nothing moved: no round, no end
  EXPECT_THAT(roundEnds, ElementsAre(2u));
}

TEST_F(Publishing, ALiveChangeBuildsOnlyTheLiveMembers) {
  app.navigator().navigateTo(routes::home);
  drain();
  home().liveMembers = true;
  const int builds = home().viewBuilds;
  home().pulls = 3;
  app.services()->liveChanged(homeId());
  step();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload["changes"], Json::parse(R"([[["stack",1,"view","gauge","pulls"],3]])"));
  EXPECT_EQ(home().viewBuilds, builds);
  out.clear();

  // Any other change builds the whole view again, and only what moved goes out (the caption
  // beside the live member was kept as sent).
  home().add(6);
  app.changed();
  step();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].payload["changes"], Json::parse(R"([[["stack",1,"view","points"],1]])"));
  EXPECT_GT(home().viewBuilds, builds);
}

}  // namespace
}  // namespace velmork
