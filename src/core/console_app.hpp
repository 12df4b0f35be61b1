#pragma once
// The console's spine: start-up in its fixed order, the application lifecycle (onLaunch with the
// launch data, onShow/onHide with the link watchdog), the screen stack and the shared helpers
// every screen reaches (ConsoleServices), and the page's messages. Publishing is three parts it
// owns: PublishPacer decides when a round goes, ViewPublisher and ChartChannel what it holds.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/async_scope.hpp"
#include "core/chart_channel.hpp"
#include "core/console_peers.hpp"
#include "core/console_services.hpp"
#include "core/json.hpp"
#include "core/link_watchdog.hpp"
#include "core/local_state.hpp"
#include "core/loop.hpp"
#include "core/navigator.hpp"
#include "core/publish_pacer.hpp"
#include "core/retry_backoff.hpp"
#include "core/settle_timer.hpp"
#include "core/tap_guard.hpp"
#include "core/text_catalogue.hpp"
#include "core/toast.hpp"
#include "core/view_publisher.hpp"

namespace velmork {

struct ConsoleParts {
  Loop& loop;
  LocalState& state;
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
  // The pace of its parts, named here as well for whoever drives a whole console.
  static constexpr std::int64_t watchdogPeriodMs = LinkWatchdog::periodMs;
  static constexpr std::int64_t silenceLimitMs = LinkWatchdog::silenceLimitMs;
  static constexpr std::int64_t publishGapMs = PublishPacer::gapMs;
  static constexpr std::int64_t displayPublishGapMs = PublishPacer::displayGapMs;
  static constexpr double displayPaceFromHz = PublishPacer::displayPaceFromHz;
  static constexpr double displayPaceUntilHz = PublishPacer::displayPaceUntilHz;
  static constexpr std::int64_t confirmWaitMs = PublishPacer::confirmWaitMs;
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
  bool watchdogRunning() const { return watchdog_.running(); }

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
  void setViewSink(std::function<void(Json view)> sink) { views_.setSink(std::move(sink)); }
  // Where chart operations go: the payload of one `console:chart` event. Called right after the
  // view sink of the same publish.
  void setChartSink(std::function<void(Json message)> sink) { charts_.setSink(std::move(sink)); }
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
  // The whole view's `global` part as the console publishes it.
  Json globalView() const;

 private:
  void step(std::string_view name);
  void reportError(const std::string& what);
  // Asks for the launch data, and again after each failure (RetryBackoff) until it comes.
  void askLaunchData();
  void applyLaunchData(const Json& data);
  // One round: the views, then the charts; whether anything went.
  bool publishRound(std::uint64_t round);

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
  LinkWatchdog watchdog_;
  ViewPublisher views_;
  ChartChannel charts_;
  PublishPacer pacer_;
  std::function<void()> roundEnd_;
  bool launched_ = false;
  RetryBackoff launchBackoff_;
  // Last: ends the launch data answer and its retry first.
  AsyncScope scope_;
};

// The launch mode list in the carousel's fixed order; entries with other codes are dropped.
Json orderModeList(const Json& modeList);

}  // namespace velmork
