/*
 * Keeps at most one pending loop timer per object: starting and restarting both go through arm,
 * which cancels a pending id before asking the loop for another.
 */
#include "core/timer.hpp"

namespace velmork::detail {

void LoopTimer::begin(std::int64_t ms, Task task) {
  ms_ = ms;
  task_ = std::make_shared<Task>(std::move(task));
  arm();
}

void LoopTimer::restart() {
  if (task_) arm();
}

void LoopTimer::arm() {
  loop_.checkSequence(name());
  if (id_ != 0) loop_.cancel(id_);
  if (kind_ == Kind::oneShot) {
    id_ = loop_.timeout(ms_, [this] {
      // Cleared first, so a start made by the task keeps its new id.
      id_ = 0;
      const std::shared_ptr<Task> task = task_;
      (*task)();
    });
  } else {
    id_ = loop_.interval(ms_, [this] {
      const std::shared_ptr<Task> task = task_;
      (*task)();
    });
  }
}

void LoopTimer::stop() {
  if (id_ == 0) return;
  loop_.checkSequence(name());
  loop_.cancel(id_);
  id_ = 0;
}

bool LoopTimer::isRunning() const {
  loop_.checkSequence(name());
  return id_ != 0;
}

}  // namespace velmork::detail
