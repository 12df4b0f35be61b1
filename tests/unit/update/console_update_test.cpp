// The console's update element against the host's console side: the version, the check
// request, and how updater status events end the pending checks.
#include <gtest/gtest.h>

#include "components/app_update.hpp"
#include "components/fit_header.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/machine_link.hpp"
#include "platform/fake/fake_platform.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "main/desktop_updater.hpp"

namespace velmork {
namespace {

class ConsoleUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = log::setSink([this](log::Level, std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { log::setSink(previous_); }
  std::vector<std::string> linesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

  ManualLoop loop_;
  int requests_ = 0;
  ConsoleUpdateHost host_{loop_, "0.3.3", [this] { ++requests_; }};
  std::vector<std::string> lines_;
  log::Sink previous_;
};

TEST_F(ConsoleUpdate, UpgradeLogsTheVersionAndRequestsOneCheck) {
  AppUpdate element(loop_, host_);
  element.update();
  EXPECT_EQ(requests_, 0);  // the version comes back first, asynchronously
  loop_.runReady();
  EXPECT_EQ(element.version(), "0.3.3");
  EXPECT_EQ(linesStartingWith("desktopVersion"), std::vector<std::string>{"desktopVersion 0.3.3"});
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(element.pendingChecks(), 1u);
}

TEST_F(ConsoleUpdate, AnErrorEndsEveryPendingCheckAndIsLoggedOncePerCheck) {
  AppUpdate element(loop_, host_);
  element.update();
  element.update();
  loop_.runReady();
  ASSERT_EQ(element.pendingChecks(), 2u);

  // Statuses without an error text leave the checks waiting.
  host_.publishStatus({"PENDING", std::nullopt});
  loop_.runReady();
  EXPECT_EQ(element.pendingChecks(), 2u);

  host_.publishStatus({"ERROR", "No updates available"});
  loop_.runReady();
  EXPECT_EQ(element.pendingChecks(), 0u);
  EXPECT_EQ(linesStartingWith("update err--"),
            (std::vector<std::string>{"update err-- No updates available", "update err-- No updates available"}));

  // A later error finds nothing waiting.
  host_.publishStatus({"ERROR", "again"});
  loop_.runReady();
  EXPECT_EQ(linesStartingWith("update err--").size(), 2u);

  element.update();
  loop_.runReady();
  host_.publishStatus({"UPTODATE", std::nullopt});
  loop_.runReady();
  EXPECT_EQ(element.pendingChecks(), 0u);
  EXPECT_EQ(requests_, 3);
}

TEST_F(ConsoleUpdate, AnElementThatGoesStopsListening) {
  {
    AppUpdate element(loop_, host_);
    element.update();
    loop_.runReady();
  }
  host_.publishStatus({"ERROR", "late"});
  loop_.runReady();
  EXPECT_TRUE(linesStartingWith("update err--").empty());
  // A version answer that arrives after the element went does nothing either.
  {
    AppUpdate element(loop_, host_);
    element.update();
  }
  loop_.runReady();
  EXPECT_EQ(requests_, 1);
}

// The header's "Upgrade" goes through its update element; a header without the host's updater
// (the training screen's) has neither the entry's effect nor a listener.
TEST_F(ConsoleUpdate, TheHeadersUpgradeEntryRequestsACheck) {
  MemoryKeyValueStore keyValues;
  LocalState state{keyValues, std::nullopt};
  TextCatalogue texts{state};
  LiveStore store;
  FakeMachineTransport transport{loop_};
  MachineLink link{loop_, transport, store, state, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  FakeClipboard clipboard;
  FakeSound sound;

  FitHeader home(HeaderServices{loop_, state, texts, store, link, clipboard, sound, &host_}, HeaderOptions{}, {}, [] {});
  ASSERT_TRUE(home.act("appUpdate", Json::object()));
  loop_.runReady();
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(linesStartingWith("desktopVersion"), std::vector<std::string>{"desktopVersion 0.3.3"});

  HeaderOptions training;
  training.showUpgrade = false;
  FitHeader other(HeaderServices{loop_, state, texts, store, link, clipboard, sound}, training, {}, [] {});
  EXPECT_EQ(toText(other.view()["userMenu"]).find("appUpdate"), std::string::npos);
  loop_.runReady();
  EXPECT_EQ(requests_, 1);
}

// The updater's question and hand-off come from its own tasks; while the training screen is
// shown they wait, also through screens opened from it, until home or login is shown again.
TEST_F(ConsoleUpdate, NothingOfAnUpdateInterruptsASet) {
  int went = 0;
  host_.screenShown("pages/login/index");
  host_.whenNobodyTrains([&] { ++went; });
  EXPECT_EQ(went, 0);  // posted to the console loop
  loop_.runReady();
  EXPECT_EQ(went, 1);

  host_.screenShown("pages/home/index");
  host_.screenShown("pages/training/index");
  host_.whenNobodyTrains([&] { ++went; });
  host_.whenNobodyTrains([&] { ++went; });
  loop_.advance(60 * 60 * 1000);
  EXPECT_EQ(went, 1);
  host_.screenShown("pages/home/setting");
  loop_.advance(1000);
  EXPECT_EQ(went, 1);
  host_.screenShown("pages/home/index");
  EXPECT_EQ(went, 3);
  EXPECT_EQ(linesStartingWith("update: the set is over").size(), 1u);

  // Leaving for the login screen (a member who leaves) releases it too; once only.
  host_.screenShown("pages/training/index");
  host_.whenNobodyTrains([&] { ++went; });
  loop_.runReady();
  host_.screenShown("pages/login/index");
  host_.screenShown("pages/home/index");
  EXPECT_EQ(went, 4);
}

}  // namespace
}  // namespace velmork
