#pragma once
// `fitHeader`: the header bar of the home and training screens. Title, identity, the panel
// and user menus, exit login, the log copy on the date, the hidden machine-address editor,
// and the alarm ticker with the debug user's link panels.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "components/alarm_panel.hpp"
#include "components/app_update.hpp"
#include "components/message_monitor.hpp"
#include "core/async_scope.hpp"
#include "core/json.hpp"
#include "core/local_state.hpp"
#include "core/loop.hpp"
#include "core/route.hpp"
#include "core/text_catalogue.hpp"
#include "core/timer.hpp"
#include "link/live_store.hpp"
#include "platform/clipboard.hpp"
#include "platform/sound.hpp"

namespace velmork {

class MachineLink;

struct HeaderTitle {
  std::string name = "defaultName";  // text key "lang." + name
  std::string icon = "/static/image/header/home.svg";
  int width = 70;
  int height = 70;
};

struct HeaderOptions {
  bool showLeftFunction = false;
  bool showUpgrade = true;
  bool showExitLogin = true;
  bool showGoal = false;
  HeaderTitle title;
};

// What the header asks of the screen and the console.
struct HeaderEvents {
  std::function<void(int panel)> switchTraining;
  std::function<void(std::string_view url)> navigateTo;  // push
  std::function<void(std::string_view url)> reLaunch;
  std::function<void()> appUpdate;
  std::function<void()> goal;  // opens the goal dialog
  // Runs on a confirmed exit while the member is still signed in: work that must go in the
  // member's session is handed over here.
  std::function<void()> beforeExitLogin;
};

struct HeaderServices {
  Loop& loop;
  LocalState& state;
  const TextCatalogue& texts;
  LiveStore& store;
  MachineLink& link;
  Clipboard& clipboard;
  Sound& sound;
  // The desktop host's updater; without it the header has no update element.
  UpdateHost* update = nullptr;
};

class FitHeader {
 public:
  static constexpr int titleTapsForAddressEditor = 6;
  static constexpr std::string_view defaultAvatar = "/static/image/avatar.png";

  // `changed` runs whenever the header's view changes on its own (ticker, copy answer).
  FitHeader(HeaderServices services, HeaderOptions options, HeaderEvents events, std::function<void()> changed);
  ~FitHeader();
  FitHeader(const FitHeader&) = delete;
  FitHeader& operator=(const FitHeader&) = delete;

  void setAlarmList(const Json& alarmList) { alarm_.setAlarmList(alarmList); }
  void setTitle(HeaderTitle title) { options_.title = std::move(title); }

  // actions
  void openPanelMenu() { leftShow_ = true; }
  void closePanelMenu() { leftShow_ = false; }
  void switchTraining(int panel);
  void openUserMenu() { show_ = true; }
  void closeUserMenu() { show_ = false; }
  void setClipboardData();
  void appUpdate();
  void setting();
  void goal();
  void exitLogin() { exitModalShow_ = true; }
  void exitModalConfirm();
  void exitModalCancel();
  // The exit as a confirmed "Exit Login" makes it, without the question: the user menu and the
  // question close, the screen's last step runs, and the login screen opens.
  void signOut();
  void handleTitle();
  void onOkSocketUrlModal(const std::string& socketUrl);
  void toggleMonitor() { monitor_.toggle(); }

  // Runs a header action named by the page; false for an unknown name or bad arguments.
  bool act(std::string_view name, const Json& args);

  Json view() const;

  static constexpr std::int64_t panelRefreshMs = 100;

  int clickTitleCount() const { return clickTitleCount_; }
  bool showSocketUrlModal() const { return showSocketUrlModal_; }
  const std::string& socketUrl() const { return socketUrl_; }
  bool leftShow() const { return leftShow_; }
  bool userMenuShown() const { return show_; }
  bool exitModalShown() const { return exitModalShow_; }
  bool debugPanelsShown() const { return debugUser_; }
  const AlarmPanel& alarmPanel() const { return alarm_; }

 private:
  Json identityView() const;

  HeaderServices services_;
  HeaderOptions options_;
  HeaderEvents events_;
  std::function<void()> changed_;

  bool touristLoginFlag_;
  Json userInfo_;
  bool debugUser_;
  bool leftShow_ = false;
  bool show_ = false;
  bool exitModalShow_ = false;
  int clickTitleCount_ = 0;
  bool showSocketUrlModal_ = false;
  std::string socketUrl_;

  AlarmPanel alarm_;
  MessageMonitor monitor_;
  std::unique_ptr<AppUpdate> update_;
  // The debug user's panels follow the link as it records traffic, redrawn at most every
  // `panelRefreshMs`: their millisecond times change with every machine frame, faster than
  // anyone can read them, and each redraw costs the page a frame's work.
  OneShotTimer panelRefresh_{services_.loop};
  // Last: detaches the store listener and silences a clipboard answer still to come.
  AsyncScope scope_;
};

}  // namespace velmork
