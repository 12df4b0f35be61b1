#pragma once
// The home screen: the mode carousel (panel 0), the history and plan panels (1 and 2), and
// the start exchange that runs a set on the machine and opens the training screen.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_outbox.hpp"
#include "cloud/toast_sink.hpp"
#include "components/fit_header.hpp"
#include "components/rest_timer.hpp"
#include "core/async_scope.hpp"
#include "core/console_services.hpp"
#include "core/screen.hpp"
#include "link/live_store.hpp"
#include "link/machine_exchange.hpp"
#include "link/machine_link.hpp"
#include "pages/home/history_panel.hpp"
#include "pages/home/idle_sign_out.hpp"
#include "pages/home/mode_carousel.hpp"
#include "pages/home/plan_panel.hpp"
#include "platform/clipboard.hpp"
#include "platform/sound.hpp"

namespace velmork {

struct HomeParts {
  MachineLink& link;
  LiveStore& store;
  CloudApi& api;
  CloudOutbox& outbox;  // calls that must reach the service in their member's session
  Clipboard& clipboard;
  Sound& sound;
  std::function<void()> appUpdate;
  UpdateHost* update = nullptr;
  RestTimer* rest = nullptr;  // the rest after the last set, shown until it runs out
  // How long a signed-in member may leave the screen untouched (read once, at start-up).
  IdleTimes idle = {};
};

class HomeController final : public ScreenController {
 public:
  static constexpr std::int64_t startSettleMs = 1000;
  static constexpr std::int64_t tapWindowMs = 1000;
  static constexpr std::string_view swiperPictures = "/static/image/home/swiper/";

  // Loading: `active` from the route, the machine's messages come here from now on.
  HomeController(ConsoleServices& services, HomeParts parts, const Route& route);
  ~HomeController() override;

  Json view() const override;
  void onShow() override;
  void onHide() override;
  // Launch data that came after this screen loaded gives an empty carousel its cards.
  void onLaunchData() override;

  // `tapGo`: starts `rule` (a mode record), with a plan record or null. Ignored while a start
  // waits (until the training screen opens or the start fails).
  void tapGo(const Json& rule, const Json& plan);
  // `openTrainingPage`: a "startTraining" result from the machine, or one raised here.
  void openTrainingPage(const std::string& result, const Json& data = nullptr);
  void openTrainingPage2();
  // Offered once the machine has left three checks unanswered: ask again and wait three more
  // checks, or give the start up. A start given up is withdrawn from the machine, and whatever
  // the machine still says about it is only logged; a late "started" is answered with an end,
  // so the machine is never left running a set nobody sees.
  void retryStart();
  void cancelStart();
  // Opening panel 2 builds a new plan panel; leaving it discards the panel. Opening panel 1
  // loads the history again.
  void switchPanel(int panel);

  // state, for tests
  int active() const { return active_; }
  bool stopStartingFlag() const { return stopStartingFlag_; }
  const std::string& startingTitle() const { return startingTitle_; }
  bool checking() const { return exchange_.running(); }
  bool startStalled() const { return exchange_.stalled(); }
  const ModeCarousel& carousel() const { return carousel_; }
  ModeCarousel& carousel() { return carousel_; }
  FitHeader& header() { return header_; }
  HistoryPanel& historyPanel() { return history_; }
  PlanPanel* planPanel() { return plan_.get(); }
  // Members only: a visitor has nothing to sign out of.
  const IdleSignOut* idleSignOut() const { return idle_.get(); }

 private:
  void onMachineMessage(const Json& message);
  void lateStartAnswer(const std::string& result);
  void closeStoredPlan();
  void followSettingsUnit(const Json& settings);
  void storeStartPoint(const char* name, const Json& position);
  Json carouselView() const;
  Json idleView() const;
  std::unique_ptr<PlanPanel> makePlanPanel();
  void registerActions();
  bool mayBeSignedOutIdle() const;

  ConsoleServices& services_;
  HomeParts parts_;
  int active_ = 0;
  std::int64_t userId_;
  bool touristLoginFlag_;
  Json currentRule_;
  bool stopStartingFlag_ = false;
  std::string startingTitle_;
  bool startCancelled_ = false;  // until the next start: the machine's words on the last are late
  Json alarmList_;
  ModeCarousel carousel_;
  MachineExchange exchange_;
  FitHeader header_;
  HistoryPanel history_;
  std::unique_ptr<PlanPanel> plan_;  // only while panel 2 is shown
  std::uint64_t messageClaim_ = 0;
  bool covered_ = false;  // another screen lies over this one
  std::unique_ptr<IdleSignOut> idle_;
  // Last: ends the start exchange's failure report, the settle action and the machine
  // listener before anything else goes.
  AsyncScope scope_;
};

}  // namespace velmork
