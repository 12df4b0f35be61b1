#pragma once
// The console loop: every console rule runs on it, one handler at a time.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/sequence_check.hpp"

namespace velmork {

using TimerId = std::uint64_t;
using Task = std::function<void()>;

// Receives what escaped a handler: the loop logs it, hands it here and keeps running.
using ErrorSink = std::function<void(std::string_view what)>;

class Loop {
 public:
  virtual ~Loop() = default;

  // Steady milliseconds: only differences mean something.
  virtual std::int64_t now() const = 0;
  // Wall-clock milliseconds since the epoch.
  virtual std::int64_t wallNow() const = 0;

  // Runs the task on the loop after the handlers already queued. Safe from any thread on a
  // real loop; everything else below is for the loop's own thread only.
  virtual void post(Task task) = 0;
  // Runs the task once after `delayMs`.
  [[nodiscard]] virtual TimerId timeout(std::int64_t delayMs, Task task) = 0;
  // Runs the task every `periodMs` until cancelled; ticks do not drift.
  [[nodiscard]] virtual TimerId interval(std::int64_t periodMs, Task task) = 0;
  // Cancels a pending timer; an unknown or finished id is ignored. Returns whether one was pending.
  virtual bool cancel(TimerId id) = 0;

  void setErrorSink(ErrorSink sink) { errorSink_ = std::move(sink); }

  // Debug builds: aborts naming `what` when called on a thread other than the one that runs
  // this loop (see SequenceCheck). Every loop-bound object checks through here.
  void checkSequence(const char* what) const noexcept { sequence_.check(what); }

  // Every handler runs through here: nothing thrown by a handler leaves the loop. A network
  // completion that hands data to a listener directly (not by a post) runs the listener here too.
  void runGuarded(const Task& task) noexcept;

 protected:
  SequenceCheck sequence_;

 private:
  ErrorSink errorSink_;
};

}  // namespace velmork
