#pragma once
// The console's one tap gate: while it is closed every guarded action is dropped, whichever
// control it belongs to, so a double tap never runs two actions.
#include <cstdint>
#include <functional>

#include "core/async_scope.hpp"
#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

class TapGuard {
 public:
  static constexpr std::int64_t defaultWindowMs = 500;
  static constexpr std::int64_t buttonWindowMs = 1000;

  // `changed` is told each time the gate closes or reopens: the page shows whether a guarded
  // button would be taken now, and page tests wait on that instead of on the clock.
  explicit TapGuard(Loop& loop, std::function<void()> changed = {})
      : changed_(std::move(changed)), reopen_(loop), trailing_(loop) {}
  TapGuard(const TapGuard&) = delete;
  TapGuard& operator=(const TapGuard&) = delete;

  // Returns false when the action was dropped. With `leading` the action runs at once and the
  // gate stays closed for the window; without it the action runs when the gate reopens.
  // A zero window is dropped while another window is open and blocks nothing itself.
  bool guard(Task action, std::int64_t windowMs = defaultWindowMs, bool leading = true);
  bool closed() const { return reopen_.isRunning(); }
  // How many windows have closed the gate so far: a reader that saw `closed()` false can tell
  // from it whether a window opened and ended in between.
  std::uint64_t windows() const { return windows_; }
  // How many actions the gate has dropped so far: the page marks the control a member touched
  // when this moves, so a dropped tap is seen and not taken for a dead screen.
  std::uint64_t refused() const { return refused_; }

 private:
  void close();
  void reopen();

  std::function<void()> changed_;
  std::uint64_t windows_ = 0;
  OneShotTimer reopen_;
  // Trailing actions without a window: each runs on the next loop turn, none replaces another.
  AsyncScope trailing_;
  std::uint64_t refused_ = 0;
};

}  // namespace velmork
