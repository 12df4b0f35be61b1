#pragma once
// Timers as members: a timer belongs to the object that declares it, is cancelled when that
// object goes, and says whether it is running, so no owner keeps a timer id and a hand-written
// cancel beside it. Both run their task on the loop; the task may start, stop or destroy its
// own timer.
#include <cstdint>
#include <memory>

#include "core/loop.hpp"

namespace velmork {

namespace detail {

// What both timers share: the pending loop timer, the last task and its delay or period.
class LoopTimer {
 public:
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // Starts again with the last delay (or period) and task, from now; never started, nothing.
  void restart();
  // Stops a running timer; a stopped one is left alone.
  void stop();
  // Started and not yet stopped (a one-shot: nor fired; false inside its own task).
  [[nodiscard]] bool isRunning() const;

 protected:
  enum class Kind { oneShot, repeating };
  LoopTimer(Loop& loop, Kind kind) : loop_(loop), kind_(kind) {}
  ~LoopTimer() { stop(); }
  // Starts the timer; one already running is replaced.
  void begin(std::int64_t ms, Task task);

 private:
  void arm();
  const char* name() const { return kind_ == Kind::oneShot ? "a one-shot timer" : "a repeating timer"; }

  Loop& loop_;
  const Kind kind_;
  TimerId id_ = 0;
  std::int64_t ms_ = 0;
  std::shared_ptr<Task> task_;  // shared: the task may destroy the timer while it runs
};

}  // namespace detail

// Runs a task once, `delayMs` after `start`.
class OneShotTimer : public detail::LoopTimer {
 public:
  explicit OneShotTimer(Loop& loop) : LoopTimer(loop, Kind::oneShot) {}
  // Starts the timer; one already running is replaced.
  void start(std::int64_t delayMs, Task task) { begin(delayMs, std::move(task)); }
};

// Runs a task every `periodMs` after `start` until stopped; ticks do not drift.
class RepeatingTimer : public detail::LoopTimer {
 public:
  explicit RepeatingTimer(Loop& loop) : LoopTimer(loop, Kind::repeating) {}
  // Starts the timer, its first tick a period from now; one already running is replaced.
  void start(std::int64_t periodMs, Task task) { begin(periodMs, std::move(task)); }
};

}  // namespace velmork
