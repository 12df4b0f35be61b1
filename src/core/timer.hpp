#pragma once
// Timers as members: a timer belongs to the object that declares it, is cancelled when that
// object goes, and says whether it is running, so no owner keeps a timer id and a hand-written
// cancel beside it. Both run their task on the loop; the task may start, stop or destroy its
// own timer.
#include <cstdint>
#include <memory>

#include "core/loop.hpp"

namespace velmork {

// Runs a task once, `delayMs` after `start`.
class OneShotTimer {
 public:
  explicit OneShotTimer(Loop& loop) : loop_(loop) {}
  ~OneShotTimer() { stop(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Starts the timer; one already running is replaced.
  void start(std::int64_t delayMs, Task task);
  // Starts again with the last delay and task, from now.
  void restart();
  // Stops a running timer; a stopped one is left alone.
  void stop();
  // Started and not yet fired or stopped. False inside its own task.
  [[nodiscard]] bool isRunning() const;

 private:
  void arm();
  Loop& loop_;
  TimerId id_ = 0;
  std::int64_t delayMs_ = 0;
  std::shared_ptr<Task> task_;  // shared: the task may destroy the timer while it runs
};

// Runs a task every `periodMs` after `start` until stopped; ticks do not drift.
class RepeatingTimer {
 public:
  explicit RepeatingTimer(Loop& loop) : loop_(loop) {}
  ~RepeatingTimer() { stop(); }
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Starts the timer, its first tick a period from now; one already running is replaced.
  void start(std::int64_t periodMs, Task task);
  // Starts again with the last period and task, the first tick a period from now.
  void restart();
  void stop();
  [[nodiscard]] bool isRunning() const;

 private:
  void arm();
  Loop& loop_;
  TimerId id_ = 0;
  std::int64_t periodMs_ = 0;
  std::shared_ptr<Task> task_;
};

}  // namespace velmork
