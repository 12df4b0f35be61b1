#pragma once
// What every screen, component and chart model reaches (beside `$Socket`, `$store` and `$api`,
// which the wiring hands to the screen factories it registers). Made once by start-up; a screen
// includes this header, never the console's spine (console_app.hpp).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/local_state.hpp"
#include "core/loop.hpp"
#include "core/navigator.hpp"
#include "core/settle_timer.hpp"
#include "core/tap_guard.hpp"
#include "core/text_catalogue.hpp"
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

struct ConsoleServices {
  Loop& loop;
  LocalState& state;
  TextCatalogue& texts;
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

}  // namespace velmork
