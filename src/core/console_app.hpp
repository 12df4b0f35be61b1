#pragma once
// The console's spine: start-up in its fixed order, the application lifecycle
// (onLaunch with the launch data, onShow/onHide with the link watchdog), the screen stack, the
// shared helpers every screen reaches, and publishing the views to the page.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_scope.hpp"
#include "core/console_services.hpp"
#include "core/json.hpp"
#include "core/local_state.hpp"
#include "core/loop.hpp"
#include "core/navigator.hpp"
#include "core/retry_backoff.hpp"
#include "core/settle_timer.hpp"
#include "core/tap_guard.hpp"
#include "core/text_catalogue.hpp"
#include "core/timer.hpp"
#include "core/toast.hpp"

namespace velmork {

// Application global data.
struct AppGlobal {
  std::string powerUnit = "kg";
  bool online = true;
  // The launch data has come in this run. Until then the console keeps asking for it, and a
  // screen that lacks what it brings (the mode cards) says so.
  bool launchDataArrived = false;
};

// What every screen reaches (beside `$Socket`, `$store` and `$api`, which the wiring hands to
// the screen factories it registers).
struct ConsoleServices {
  Loop& loop;
  LocalState& cache;
  TextCatalogue& t;
  SettleTimer& settle;
  TapGuard& tapGuard;
  Navigator& navigator;
  Toast& toast;
  AppGlobal& global;
  // Tell the console that what a screen shows has changed.
  std::function<void()> changed;
  // Chart operations for one chart of one screen (`ops`: an array, see `console:chart` in
  // view_protocol.hpp). They reach the page in call order with the next publish, after the view
  // that shows the screen; operations for a screen no longer in the stack are dropped. A screen
  // resends its charts whole from `ScreenController::resendCharts`.
  std::function<void(std::uint64_t screenId, std::string_view chart, Json ops)> chart;
  // Tell the console that only the live members of a screen's view moved (see
  // `ScreenController::liveView`): the cheap change a machine frame makes, many times a second.
  std::function<void(std::uint64_t screenId)> liveChanged;
};

struct ConsoleParts {
  Loop& loop;
  LocalState& cache;
  // Start-up step 2: makes the machine link client, which starts connecting at once.
  std::function<LinkReconnect&()> createLink;
  LastMachineMessage lastMachineMessage;
  LaunchDataSource& launchData;
  ErrorReporting& errorReporting;
  // Start-up step 4: registers the screens' factories (they capture `$Socket`, `$store`, `$api`).
  std::function<void(ConsoleServices&)> registerScreens;
  // Told the name of each start-up step as it completes (tests, diagnostics).
  std::function<void(std::string_view step)> onStep;
};

class ConsoleApp {
 public:
  static constexpr std::int64_t watchdogPeriodMs = 5000;
  static constexpr std::int64_t silenceLimitMs = 3000;
  // Publishing is paced by the page: a publish goes out as soon as the page has confirmed the
  // previous one (`console:applied`), but no sooner than `publishGapMs` after it, so a slow page
  // gets fewer, fuller messages instead of a growing queue. A page that confirms nothing within
  // `confirmWaitMs` is published to again all the same.
  static constexpr std::int64_t publishGapMs = 8;
  // While the machine's messages come faster than `displayPaceFromHz` (until they drop below
  // `displayPaceUntilHz`), rounds go at a display's pace instead: one a display frame shows every
  // change a member can see, and closer rounds only cost CPU. At slower rates a frame reaches
  // the page within about a display frame, which the closer gap is there for.
  static constexpr std::int64_t displayPublishGapMs = 16;
  static constexpr double displayPaceFromHz = 1000;
  static constexpr double displayPaceUntilHz = 800;
  static constexpr std::int64_t confirmWaitMs = 500;
  static constexpr std::array<std::string_view, 8> modeOrder{"M01", "M03", "M05", "M07",
                                                             "M08", "M06", "M04", "M02"};

  explicit ConsoleApp(ConsoleParts parts);
  ~ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  // The start-up sequence, steps 1 to 6: ends with the login screen open. The application is
  // launched (`onLaunch`) as it is created in step 6, before the login screen loads.
  void start();

  // Lifecycle, called by the window. `onLaunch` runs once; a later call does nothing.
  void onLaunch();
  void onShow();
  void onHide();
  bool watchdogRunning() const { return watchdog_.isRunning(); }

  // From the page (already on the console loop). None of them throws.
  void pageReady();
  void pageAction(const Json& payload);
  void pageError(const Json& payload);
  // A chart host of a screen came up on the page (`console:charts` {screen}): it missed what was
  // sent before it existed, so the screen's charts go whole with the next publish.
  void pageChartsWanted(const Json& payload);
  // The page has applied every message of publish `round` and those before it
  // (`console:applied` {round}): the next publish may go.
  void pageApplied(const Json& payload);

  // Where published views go: the payload of one `console:view` event, the whole view after
  // `pageReady` and only its changes after that (see view_protocol.hpp).
  void setViewSink(std::function<void(Json view)> sink) { viewSink_ = std::move(sink); }
  // Where chart operations go: the payload of one `console:chart` event. Called right after the
  // view sink of the same publish.
  void setChartSink(std::function<void(Json message)> sink) { chartSink_ = std::move(sink); }
  // Called once at the end of a publish that gave the sinks anything: what they were given since
  // is one round, which a host may hand to the page as one message.
  void setRoundEnd(std::function<void()> end) { roundEnd_ = std::move(end); }
  // Something a screen shows changed: publish with the next round.
  void changed();
  // Only the live members of one screen's view moved (what `ConsoleServices::liveChanged` does).
  void liveChanged(std::uint64_t screenId);
  // Queue chart operations for the next publish (what `ConsoleServices::chart` does).
  void chart(std::uint64_t screenId, std::string_view chart, Json ops);

  // Told the route on top after every move between screens.
  void setScreenShown(std::function<void(const std::string& route)> listener) { screenShown_ = std::move(listener); }

  Navigator& navigator() { return navigator_; }
  AppGlobal& global() { return global_; }
  Toast& toast() { return toast_; }
  TextCatalogue* catalogue() { return catalogue_.get(); }
  ConsoleServices* services() { return services_.get(); }

 private:
  void step(std::string_view name);
  void reportError(const std::string& what);
  // Asks for the launch data, and again after each failure (RetryBackoff) until it comes.
  void askLaunchData();
  void applyLaunchData(const Json& data);
  void schedulePublish();
  // The gap the next round keeps after the last one (publishGapMs or displayPublishGapMs).
  std::int64_t publishGap();
  void awaitConfirmation(std::int64_t delayMs);
  void publish();
  bool publishWhole();
  bool publishChanges();
  bool publishLive();
  bool sendView(Json changes);
  Json screenEntry(const ScreenInstance& screen, const Json& view) const;
  Json toastView() const;
  Json globalView() const;
  bool flushCharts();
  bool inStack(std::uint64_t screenId) const;

  struct PendingChart {
    std::uint64_t screen;
    std::string chart;
    Json ops;
  };

  ConsoleParts parts_;
  std::function<void(const std::string&)> screenShown_;  // before the navigator, which calls it
  AppGlobal global_;
  Navigator navigator_;
  Toast toast_;
  SettleTimer settle_;
  TapGuard tapGuard_;
  LinkReconnect* link_ = nullptr;
  std::unique_ptr<TextCatalogue> catalogue_;
  std::unique_ptr<ConsoleServices> services_;
  RepeatingTimer watchdog_{parts_.loop};
  bool publishScheduled_ = false;
  OneShotTimer publishTimer_{parts_.loop};
  std::int64_t lastPublish_ = -displayPublishGapMs;
  bool displayPaced_ = false;
  // What the next publish must look at: the whole stack's views, or only some screens' live members.
  bool viewChanged_ = false;
  std::set<std::uint64_t> liveScreens_;
  // Publish rounds: the last one that sent anything, and the last the page confirmed. While they
  // differ the next publish waits (at most `confirmWaitMs`).
  std::uint64_t round_ = 0;
  std::uint64_t appliedRound_ = 0;
  bool publishWanted_ = false;
  std::int64_t confirmBy_ = 0;
  OneShotTimer confirmTimer_{parts_.loop};
  std::uint64_t seq_ = 0;  // every view message gets the next number
  // What the page was last sent, to compare the next publish with.
  struct PublishedScreen {
    std::uint64_t id;
    std::optional<std::uint64_t> revision;
    Json view;
  };
  bool pageHasView_ = false;
  bool pageSpoke_ = false;  // a page has said it is up (console:ready) since the console started
  std::vector<PublishedScreen> published_;
  Json publishedToast_;
  Json publishedGlobal_;
  std::function<void(Json)> viewSink_;
  std::function<void(Json)> chartSink_;
  std::function<void()> roundEnd_;
  std::vector<PendingChart> pendingCharts_;
  // The screens the page has been shown since it last (re)connected.
  std::set<std::uint64_t> pageScreens_;
  // Screens whose charts the page asked for whole.
  std::set<std::uint64_t> chartsWanted_;
  bool flushing_ = false;
  bool launched_ = false;
  RetryBackoff launchBackoff_;
  // Last: ends the watchdog, the publish timer and the launch data answer first.
  AsyncScope scope_;
};

// The launch mode list in the carousel's fixed order; entries with other codes are dropped.
Json orderModeList(const Json& modeList);

}  // namespace velmork
