#pragma once
// The chart operations of the screens on their way to the page: queued in call order, sent with
// the round after the view that shows their screen, dropped for a screen no longer in the stack,
// and replaced by a whole resend for a screen the page meets for the first time or asks for.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/navigator.hpp"

namespace velmork {

class ChartChannel {
 public:
  // `liveChanged` is told of a screen whose charts moved outside a resend: its live members
  // may have moved with them (a curve's state, its ranges).
  ChartChannel(const Navigator& navigator, std::function<void(std::uint64_t screenId)> liveChanged);

  // Where chart operations go: the payload of one `console:chart` event.
  void setSink(std::function<void(Json message)> sink) { sink_ = std::move(sink); }

  // Queue operations for one chart of one screen (what `ConsoleServices::chart` does).
  void chart(std::uint64_t screenId, std::string_view name, Json ops);
  // The page asks for a screen's charts whole. False for a screen not in the stack.
  [[nodiscard]] bool want(std::uint64_t screenId);
  // A (re)connected page has no chart: every screen's go whole.
  void pageReady() { pageScreens_.clear(); }
  // Gives the sink what round `round` holds of the charts; false when nothing went.
  [[nodiscard]] bool flush(std::uint64_t round);

  [[nodiscard]] bool inStack(std::uint64_t screenId) const;

 private:
  struct PendingChart {
    std::uint64_t screen;
    std::string chart;
    Json ops;
  };

  const Navigator& navigator_;
  std::function<void(std::uint64_t)> liveChanged_;
  std::function<void(Json)> sink_;
  std::vector<PendingChart> pending_;
  // The screens the page has been shown since it last (re)connected.
  std::set<std::uint64_t> pageScreens_;
  // Screens whose charts the page asked for whole.
  std::set<std::uint64_t> wanted_;
  bool flushing_ = false;
};

}  // namespace velmork
