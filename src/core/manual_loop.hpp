#pragma once
// A loop on virtual time for tests: nothing happens until the test advances the clock.
#include <cstdint>
#include <map>
#include <utility>

#include "core/loop.hpp"

namespace velmork {

class ManualLoop final : public Loop {
 public:
  // Wall-clock time starts at `wallStartMs` (an arbitrary fixed day by default).
  explicit ManualLoop(std::int64_t wallStartMs = 1'700'000'000'000);

  std::int64_t now() const override { return now_; }
  std::int64_t wallNow() const override { return wallStart_ + now_; }
  void post(Task task) override;
  TimerId timeout(std::int64_t delayMs, Task task) override;
  TimerId interval(std::int64_t periodMs, Task task) override;
  bool cancel(TimerId id) override;

  // Moves virtual time forward by `ms`, running every task that falls due on the way in due
  // order (ties in scheduling order), including tasks scheduled by those tasks.
  void advance(std::int64_t ms);
  // Runs what is due now (posted tasks and zero-delay timers) without moving the clock.
  void runReady() { advance(0); }
  std::size_t pendingCount() const { return byId_.size(); }

 private:
  struct Entry {
    Task task;
    std::int64_t period = 0;  // 0 for a one-shot timer
  };
  using Key = std::pair<std::int64_t, std::uint64_t>;  // due time, scheduling sequence

  TimerId schedule(std::int64_t due, std::int64_t period, Task task);

  std::int64_t now_ = 0;
  std::int64_t wallStart_;
  std::uint64_t sequence_ = 0;
  TimerId nextId_ = 1;
  std::map<Key, TimerId> queue_;
  std::map<TimerId, std::pair<Key, Entry>> byId_;
};

}  // namespace velmork
