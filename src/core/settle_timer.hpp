#pragma once
// The console's one settle slot: scheduling replaces whatever is pending, from any screen,
// so that only the last of a burst of actions runs.
#include <cstdint>
#include <optional>

#include "core/loop.hpp"

namespace velmork {

class SettleTimer {
 public:
  static constexpr std::int64_t defaultWaitMs = 500;

  explicit SettleTimer(Loop& loop) : loop_(loop) {}
  ~SettleTimer() { cancel(); }
  SettleTimer(const SettleTimer&) = delete;
  SettleTimer& operator=(const SettleTimer&) = delete;

  void schedule(Task action, std::int64_t waitMs = defaultWaitMs);
  void cancel();
  bool pending() const { return pending_.has_value(); }

 private:
  Loop& loop_;
  std::optional<TimerId> pending_;
};

}  // namespace velmork
