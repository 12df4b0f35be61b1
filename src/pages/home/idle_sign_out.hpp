#pragma once
// Signing out a member who walked away: after a stretch with nothing happening (no touch, the
// rope at rest) the home screen warns for a short while, then signs out as the header's exit
// does, so the next person does not train in, or look into, someone else's account.
#include <cstdint>
#include <functional>

#include "core/timer.hpp"

namespace velmork {

struct IdleTimes {
  static constexpr std::int64_t defaultIdleMs = 5 * 60 * 1000;
  static constexpr std::int64_t defaultWarningMs = 30 * 1000;
  std::int64_t idleMs = defaultIdleMs;
  std::int64_t warningMs = defaultWarningMs;

  // `VELMORK_IDLE_SIGN_OUT_S` and `VELMORK_IDLE_WARNING_S` (whole seconds, 1 to 86400); an
  // unusable value keeps its default, with a log line.
  static IdleTimes fromEnvironment();
};

struct IdleEvents {
  // Whether nothing stands in the way now: the screen on top, no start under way, no pop-up,
  // no alarm. Asked when a wait ends; a wait that ends while something stands begins anew.
  std::function<bool()> mayAct;
  std::function<void()> changed;  // the warning came, went, or its count moved
  std::function<void()> signOut;
};

class IdleSignOut {
 public:
  static constexpr std::int64_t tickMs = 1000;

  IdleSignOut(Loop& loop, IdleTimes times, IdleEvents events);

  // Something happened (a touch, the rope moved, the screen came back on top): the wait starts
  // again and a warning standing goes. Cheap: the rope reports every moving frame.
  void activity();

  bool warning() const { return warningSince_ >= 0; }
  // Whole seconds the warning has left, rounded up; 0 without a warning.
  int warningSecondsLeft() const;
  const IdleTimes& times() const { return times_; }

 private:
  void armIdle(std::int64_t delayMs);
  void idleEnded();
  void warningTick();

  Loop& loop_;
  IdleTimes times_;
  IdleEvents events_;
  std::int64_t lastActivity_;
  std::int64_t warningSince_ = -1;
  OneShotTimer wait_;
  RepeatingTimer warningTicks_;
};

}  // namespace velmork
