// The screen stack when a screen cannot be built, and the order in which screens come and go.
#include "core/navigator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace velmork {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records the life of screens in a journal so that the tests can compare the exact order of
// building, hiding and dropping. The fixture gives a Navigator one factory for each route; it
// returns a JournalScreen, or throws when the route equals the one named in failing. Each screen
// writes to the shared journal through a reference, so the journal must outlive the navigator that
// owns the screens. Failures reach the tests through the failure sink as text, and the moves
// themselves only return false.
struct Journal {
  std::vector<std::string> entries;
};

class JournalScreen final : public ScreenController {
 public:
  JournalScreen(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {
    journal_.entries.push_back("build " + name_);
  }
  ~JournalScreen() override { journal_.entries.push_back("drop " + name_); }
  Json view() const override { return Json::object(); }
  void onShow() override { journal_.entries.push_back("show " + name_); }
  void onHide() override { journal_.entries.push_back("hide " + name_); }

 private:
  Journal& journal_;
  std::string name_;
};

class NavigatorTest : public ::testing::Test {
 protected:
  NavigatorTest() {
    for (std::string_view route : routes::all) {
      // failing is read when a screen is built, not when the factory is set, so a test can choose
      // the route later. The screen's name is what follows the first slash: "pages/home/index"
      // becomes "home/index".
      navigator.setFactory(route, [this, route](const Route&) -> std::unique_ptr<ScreenController> {
        if (failing == route) throw std::runtime_error("constructor failed");
        return std::make_unique<JournalScreen>(journal, std::string(route.substr(route.find('/') + 1)));
      });
    }
    navigator.setFailureSink([this](std::string_view what) { failures.emplace_back(what); });
  }
  std::vector<std::string> stackRoutes() const {
    std::vector<std::string> result;
    for (const ScreenInstance& screen : navigator.stack()) result.push_back(screen.route.path);
    return result;
  }

  Journal journal;
  std::string failing;
  std::vector<std::string> failures;
  Navigator navigator;  // last: its screens write to the journal as they go
};

TEST_F(NavigatorTest, TheNewScreenIsBuiltBeforeTheOldOnesGo) {
  navigator.reLaunch(routes::home);
  navigator.redirectTo(routes::training);
  navigator.navigateTo(routes::setting);
  navigator.reLaunch(routes::login);
  // redirectTo replaces the top (home dropped), navigateTo keeps it underneath (training hidden),
  // and reLaunch clears the whole stack from the top down: setting, then training. In each step
  // the new screen's build entry comes first. No "show" entry appears, so onShow is not called for
  // a screen that has just been built.
  EXPECT_THAT(journal.entries,
              ElementsAre("build home/index", "build training/index", "drop home/index", "build home/setting",
                          "hide training/index", "build login/index", "drop home/setting", "drop training/index"));
}

// Whatever move is asked for, a screen whose constructor throws leaves the stack as it was,
// with no screen hidden or dropped, and the failure is reported.
TEST_F(NavigatorTest, AScreenAlreadyOnTopIsNotPushedAgain) {
  for (std::string_view route : routes::all) {
    SCOPED_TRACE(std::string(route));
    navigator.reLaunch(route == routes::home ? routes::training : routes::home);
    ASSERT_TRUE(navigator.navigateTo(route));
    journal.entries.clear();
    // A second tap that came before the page showed the first push.
    EXPECT_FALSE(navigator.navigateTo("/" + std::string(route) + "?active=1"));
    EXPECT_EQ(navigator.stack().size(), 2u);
    EXPECT_EQ(navigator.top()->route.path, route);
    EXPECT_TRUE(journal.entries.empty());  // nothing built, nothing hidden
  }
  // Lower in the stack is no hindrance: home over settings over home is a new top each time.
  navigator.reLaunch(routes::home);
  EXPECT_TRUE(navigator.navigateTo(routes::setting));
  EXPECT_TRUE(navigator.navigateTo(routes::home));
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index", "pages/home/setting", "pages/home/index"));
}

// Whatever move is asked for, a screen whose constructor throws leaves the stack as it was,
// with no screen hidden or dropped, and the failure is reported.
TEST_F(NavigatorTest, AScreenThatFailsToBuildLeavesTheStackAsItWas) {
  struct Move {
    const char* name;
    std::function<bool(Navigator&)> run;
  };
  const Move moves[] = {
      {"redirectTo", [](Navigator& n) { return n.redirectTo(routes::training); }},
      {"navigateTo", [](Navigator& n) { return n.navigateTo(routes::training); }},
      {"reLaunch", [](Navigator& n) { return n.reLaunch(routes::training); }},
  };
  failing = std::string(routes::training);
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    // reLaunch clears the two screens left from the previous move. The journal and failures are
    // emptied after this setup, so they hold only what the tested move adds.
    navigator.reLaunch(routes::home);
    navigator.navigateTo(routes::setting);
    journal.entries.clear();
    failures.clear();
    EXPECT_FALSE(move.run(navigator));
    EXPECT_THAT(stackRoutes(), ElementsAre("pages/home/index", "pages/home/setting"));
    // Not even a build entry: the factory throws before a JournalScreen exists.
    EXPECT_TRUE(journal.entries.empty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr("pages/training/index"));
    EXPECT_THAT(failures[0], HasSubstr("constructor failed"));
  }
}

TEST_F(NavigatorTest, WithNothingToKeepTheLoginScreenIsShown) {
  failing = std::string(routes::home);
  // The stack is empty, so there is no old screen to stay on. The login screen takes over, yet the
  // result is false because the route asked for did not open.
  EXPECT_FALSE(navigator.redirectTo(routes::home));
  EXPECT_THAT(stackRoutes(), ElementsAre("pages/login/index"));
  EXPECT_EQ(failures.size(), 1u);

  // The login screen itself failing leaves nothing to fall back on: reported, stack empty.
  Navigator empty;
  std::vector<std::string> reported;
  empty.setFailureSink([&](std::string_view what) { reported.emplace_back(what); });
  empty.setFactory(routes::login, [](const Route&) -> std::unique_ptr<ScreenController> {
    throw std::runtime_error("no login");
  });
  EXPECT_FALSE(empty.reLaunch(routes::login));
  EXPECT_TRUE(empty.stack().empty());
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace velmork
