/*
 * Runs an action once its wait has passed, unless a newer schedule or a cancel drops it first.
 */
#include "core/settle_timer.hpp"

namespace velmork {

void SettleTimer::schedule(Task action, std::int64_t waitMs) {
  cancel();
  pending_ = loop_.timeout(waitMs, [this, action = std::move(action)] {
    // Cleared before the action runs, so that the action can schedule again without its new timer
    // being forgotten.
    pending_.reset();
    action();
  });
}

void SettleTimer::cancel() {
  if (pending_) loop_.cancel(*pending_);
  pending_.reset();
}

}  // namespace velmork
