/*
 * Runs the page header on real state, store and machine link over a fake transport, clipboard and
 * sound, and checks its taps, menus and dialogs. Navigation requested by the header is written to
 * one list of strings, so targets and their order are compared together. What the header shows
 * depends on its options, on the signed-in user and, for the debug user, on link traffic, whose
 * redraws are limited in rate.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/fit_header.hpp"
#include "core/manual_loop.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/machine_link.hpp"
#include "platform/fake/fake_platform.hpp"

namespace velmork {
namespace {

// Handed to LocalState as the id of the debug user; the link panels appear once the stored user
// info carries it.
constexpr std::int64_t debugUser = 900;

class FitHeaderTest : public ::testing::Test {
 protected:
  // Runs after all members are built and opens the fake connection, so tests start with a link
  // whose status reads success.
  FitHeaderTest() { transport.accept(); }

  // Builds a fresh header on each call. The new one is made before the assignment destroys the
  // old, so a reference from an earlier call is dead afterwards; moves is not cleared and goes on
  // growing.
  FitHeader& header(HeaderOptions options = {}) {
    events.switchTraining = [this](int panel) { moves.push_back("panel " + std::to_string(panel)); };
    events.navigateTo = [this](std::string_view url) { moves.push_back("push " + std::string(url)); };
    events.reLaunch = [this](std::string_view url) { moves.push_back("relaunch " + std::string(url)); };
    made = std::make_unique<FitHeader>(HeaderServices{loop, state, texts, store, link, clipboard, sound}, options,
                                       events, [] {});
    return *made;
  }

  // Order matters here: link is built from loop, transport, store and state, and made stands last
  // so that the header is destroyed before the services it was given.
  ManualLoop loop;
  MemoryKeyValueStore keyValues;
  LocalState state{keyValues, debugUser};
  TextCatalogue texts{state};
  LiveStore store;
  FakeMachineTransport transport{loop};
  MachineLink link{loop, transport, store, state, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  FakeClipboard clipboard;
  FakeSound sound;
  HeaderEvents events;
  std::vector<std::string> moves;
  std::unique_ptr<FitHeader> made;
};

TEST_F(FitHeaderTest, TheSixthTitleTapOpensTheAddressEditorAndConfirmingRestartsTheCount) {
  FitHeader& h = header();
  for (int i = 0; i < 5; ++i) h.handleTitle();
  EXPECT_FALSE(h.showSocketUrlModal());
  h.handleTitle();
  EXPECT_TRUE(h.showSocketUrlModal());
  EXPECT_EQ(h.socketUrl(), "ws://127.0.0.1:7400/ipad");

  h.onOkSocketUrlModal("ws://127.0.0.1:7411/ipad");
  EXPECT_FALSE(h.showSocketUrlModal());
  EXPECT_EQ(link.getSocketUrl(), "ws://127.0.0.1:7411/ipad");
  // Five taps prove the restart: had the count gone on from six, the editor would be open again.
  for (int i = 0; i < 5; ++i) h.handleTitle();
  EXPECT_FALSE(h.showSocketUrlModal());
  h.handleTitle();
  EXPECT_EQ(h.socketUrl(), "ws://127.0.0.1:7411/ipad");

  h.onOkSocketUrlModal("");  // an empty address changes nothing but closes and restarts the count
  EXPECT_EQ(link.getSocketUrl(), "ws://127.0.0.1:7411/ipad");
  EXPECT_EQ(h.clickTitleCount(), 0);
}

TEST_F(FitHeaderTest, ExitLoginConfirmedRemovesTheSessionAndRelaunchesTheLogin) {
  state.setToken("t");
  state.setUserInfo({{"userId", 5}, {"nickname", "Ann"}});
  state.setSettingInfo({{"powerUnit", "kg"}});
  FitHeader& h = header();
  h.openUserMenu();
  h.exitLogin();
  EXPECT_TRUE(h.exitModalShown());
  h.exitModalConfirm();
  EXPECT_EQ(state.getToken(), "");
  EXPECT_EQ(state.getUserId(), 0);
  // Once removed, the setting info reads as an empty string, not as null or an empty object.
  EXPECT_EQ(state.getSettingInfo(), Json(""));
  EXPECT_EQ(moves, (std::vector<std::string>{"relaunch pages/login/index"}));
}

TEST_F(FitHeaderTest, CancellingTheExitDialogAlsoClosesTheUserMenu) {
  FitHeader& h = header();
  h.openUserMenu();
  h.exitLogin();
  h.exitModalCancel();
  EXPECT_FALSE(h.exitModalShown());
  EXPECT_FALSE(h.userMenuShown());
  EXPECT_EQ(state.getToken(), "");
  EXPECT_TRUE(moves.empty());
}

TEST_F(FitHeaderTest, TheLogIsEmptiedOnlyAfterTheCopySucceeded) {
  store.mutateGlobal([](GlobalModule& g) {
    // Starts from an empty log, so the sizes below count the one added entry alone.
    g.clearSocketLog({});
    g.addSocketLog("9:5:3.70_{\"dataType\":\"x\"}");
  });
  FitHeader& h = header();
  clipboard.succeed = false;
  h.setClipboardData();
  EXPECT_EQ(store.global().socketLog().size(), 1u);
  // From here the fake keeps the callback in held instead of answering, which shows that the log
  // survives while the answer is still out.
  clipboard.holdAnswers = true;
  h.setClipboardData();
  EXPECT_EQ(store.global().socketLog().size(), 1u);
  EXPECT_EQ(clipboard.written.back(), R"(["9:5:3.70_{\"dataType\":\"x\"}"])");
  clipboard.held.back()(true);
  EXPECT_TRUE(store.global().socketLog().empty());
}

TEST_F(FitHeaderTest, MenusFollowTheScreensOptions) {
  // Collects the action names in menu order, so the comparisons fix the order as well as the
  // selection.
  auto actions = [](const Json& view) {
    std::vector<std::string> names;
    for (const Json& entry : view["userMenu"]) names.push_back(entry["action"]);
    return names;
  };
  EXPECT_EQ(actions(header().view()), (std::vector<std::string>{"appUpdate", "setting", "exitLogin"}));
  HeaderOptions training;
  training.showUpgrade = false;
  training.showExitLogin = false;
  training.showGoal = true;
  EXPECT_EQ(actions(header(training).view()), (std::vector<std::string>{"setting", "goal"}));

  FitHeader& h = header();
  h.openPanelMenu();
  EXPECT_TRUE(h.act("switchTraining", {{"panel", 2}}));
  EXPECT_FALSE(h.leftShow());
  // Panel 7 is refused: act returns false and moves gets no entry.
  EXPECT_FALSE(h.act("switchTraining", {{"panel", 7}}));
  h.openUserMenu();
  h.setting();
  EXPECT_FALSE(h.userMenuShown());
  EXPECT_EQ(moves, (std::vector<std::string>{"panel 2", "push pages/home/setting"}));
}

TEST_F(FitHeaderTest, IdentityOfVisitorAndMemberWithTheDefaultAvatar) {
  EXPECT_EQ(header().view()["identity"], (Json{{"name", "访客"}, {"avatar", "/static/image/avatar.png"}}));
  // An avatar that is present but empty counts as none, so the default picture stands in.
  state.setUserInfo({{"userId", 5}, {"nickname", "Ann"}, {"fileDynamic", {{"Avatar", ""}}}});
  EXPECT_EQ(header().view()["identity"], (Json{{"name", "Ann"}, {"avatar", "/static/image/avatar.png"}}));
  state.setUserInfo({{"userId", 5}, {"nickname", "Ann"}, {"fileDynamic", {{"Avatar", "http://127.0.0.1/a.png"}}}});
  EXPECT_EQ(header().view()["identity"]["avatar"], "http://127.0.0.1/a.png");
}

TEST_F(FitHeaderTest, LinkPanelsOnlyForTheDebugUser) {
  EXPECT_FALSE(header().view().contains("linkStatus"));
  state.setUserInfo({{"userId", 5}});
  EXPECT_FALSE(header().view().contains("monitor"));
  state.setUserInfo({{"userId", debugUser}});
  const Json view = header().view();
  ASSERT_TRUE(view.contains("linkStatus"));
  EXPECT_EQ(view["linkStatus"][0][0], "状态:success" + store.global().socketTimeSocket());
  EXPECT_EQ(view["linkStatus"][1][1], "柱图:--");
  EXPECT_EQ(view["monitor"]["open"], false);
  EXPECT_TRUE(made->act("toggleMonitor", {}));
  EXPECT_EQ(made->view()["monitor"]["open"], true);

  // The panels are redrawn as the link records traffic, for the debug user only, and no more
  // often than their times can be read however fast the traffic comes.
  int redraws = 0;
  // Built directly, because header() passes a redraw callback that counts nothing.
  made = std::make_unique<FitHeader>(HeaderServices{loop, state, texts, store, link, clipboard, sound}, HeaderOptions{},
                                     events, [&] { ++redraws; });
  // Twenty sends 5 ms apart fill 100 ms and share one redraw.
  for (int i = 0; i < 20; ++i) {
    link.nsend({{"dataType", "startTrainingCheck"}});
    loop.advance(5);
  }
  EXPECT_EQ(redraws, 1);
  link.nsend({{"dataType", "startTrainingCheck"}});
  loop.advance(FitHeader::panelRefreshMs);
  EXPECT_EQ(redraws, 2);
  loop.advance(FitHeader::panelRefreshMs);
  EXPECT_EQ(redraws, 2);  // quiet link, no redraw
  link.nsend({{"dataType", "startTrainingCheck"}});
  // The send just before has its redraw still due, as redraws come after a send and not within it.
  // Destroying the header must cancel that redraw and remove the listener, or the count would go
  // past 2.
  made.reset();
  link.nsend({{"dataType", "startTrainingCheck"}});  // no listener or refresh left behind
  loop.advance(FitHeader::panelRefreshMs);
  EXPECT_EQ(redraws, 2);
}

}  // namespace
}  // namespace velmork
