#pragma once
// The console's one settle slot: scheduling replaces whatever is pending, from any screen,
// so that only the last of a burst of actions runs.
//
// An action that ends in a message to the machine must not be lost to another screen's burst:
// scheduled with `WhenReplaced::flush` and a kind, it is superseded (cancelled) only by a newer
// action of the same kind, its own burst; anything else that takes the slot first runs it at once.
#include <cstdint>
#include <optional>
#include <string>

#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

class SettleTimer {
 public:
  static constexpr std::int64_t defaultWaitMs = 500;

  enum class WhenReplaced { cancel, flush };

  explicit SettleTimer(Loop& loop) : loop_(loop), timer_(loop) {}
  SettleTimer(const SettleTimer&) = delete;
  SettleTimer& operator=(const SettleTimer&) = delete;

  // `kind` names the burst an action belongs to; it matters only to a pending flush action.
  void schedule(Task action, std::int64_t waitMs = defaultWaitMs, WhenReplaced whenReplaced = WhenReplaced::cancel,
                std::string kind = {});
  void cancel();
  bool pending() const { return pending_.has_value(); }

 private:
  struct Pending {
    Task action;
    WhenReplaced whenReplaced;
    std::string kind;
  };
  void fire();

  Loop& loop_;
  std::optional<Pending> pending_;
  OneShotTimer timer_;  // the pending action's
};

}  // namespace velmork
