#pragma once
// The console's one tap gate: while it is closed every guarded action is dropped, whichever
// control it belongs to, so a double tap never runs two actions.
#include <cstdint>
#include <optional>

#include "core/loop.hpp"

namespace velmork {

class TapGuard {
 public:
  static constexpr std::int64_t defaultWindowMs = 500;
  static constexpr std::int64_t buttonWindowMs = 1000;

  explicit TapGuard(Loop& loop) : loop_(loop) {}
  ~TapGuard();
  TapGuard(const TapGuard&) = delete;
  TapGuard& operator=(const TapGuard&) = delete;

  // Returns false when the action was dropped. With `leading` the action runs at once and the
  // gate stays closed for the window; without it the action runs when the gate reopens.
  // A zero window is dropped while another window is open and blocks nothing itself.
  bool guard(Task action, std::int64_t windowMs = defaultWindowMs, bool leading = true);
  bool closed() const { return reopen_.has_value(); }

 private:
  Loop& loop_;
  std::optional<TimerId> reopen_;
  std::optional<TimerId> zeroWindowAction_;
};

}  // namespace velmork
