#include "core/settle_timer.hpp"

#include <utility>

namespace velmork {

void SettleTimer::schedule(Task action, std::int64_t waitMs, WhenReplaced whenReplaced, std::string kind) {
  // Taken out of the slot before it runs: what a flushed action schedules itself is replaced in
  // turn by the same rule, and the new action below wins the slot.
  while (pending_) {
    Pending replaced = std::move(*pending_);
    pending_.reset();
    timer_.stop();
    if (replaced.whenReplaced == WhenReplaced::flush && replaced.kind != kind) loop_.runGuarded(replaced.action);
  }
  timer_.start(waitMs, [this] { fire(); });
  pending_ = Pending{std::move(action), whenReplaced, std::move(kind)};
}

void SettleTimer::fire() {
  if (!pending_) return;
  Task action = std::move(pending_->action);
  pending_.reset();
  action();
}

void SettleTimer::cancel() {
  timer_.stop();
  pending_.reset();
}

}  // namespace velmork
