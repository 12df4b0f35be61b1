/*
 * Keeps waiting tasks in two maps that change together: queue_ orders ids by due time and
 * scheduling sequence, byId_ holds each task. Posts, timeouts and intervals all enter through
 * schedule. Then advance takes the earliest entry, sets the clock to its due time and runs it.
 */
#include "core/manual_loop.hpp"

#include <algorithm>

namespace velmork {

ManualLoop::ManualLoop(std::int64_t wallStartMs) : wallStart_(wallStartMs) {}

void ManualLoop::post(Task task) { schedule(now_, 0, std::move(task)); }

TimerId ManualLoop::timeout(std::int64_t delayMs, Task task) {
  return schedule(now_ + std::max<std::int64_t>(delayMs, 0), 0, std::move(task));
}

TimerId ManualLoop::interval(std::int64_t periodMs, Task task) {
  // At least 1, since a stored period of 0 marks a one-shot timer.
  const std::int64_t period = std::max<std::int64_t>(periodMs, 1);
  return schedule(now_ + period, period, std::move(task));
}

TimerId ManualLoop::schedule(std::int64_t due, std::int64_t period, Task task) {
  checkSequence("the manual loop");
  const TimerId id = nextId_++;
  const Key key{due, sequence_++};
  queue_.emplace(key, id);
  byId_.emplace(id, std::make_pair(key, Entry{std::move(task), period}));
  return id;
}

bool ManualLoop::cancel(TimerId id) {
  checkSequence("the manual loop");
  auto found = byId_.find(id);
  if (found == byId_.end()) return false;
  queue_.erase(found->second.first);
  byId_.erase(found);
  return true;
}

void ManualLoop::advance(std::int64_t ms) {
  checkSequence("the manual loop");
  const std::int64_t target = now_ + std::max<std::int64_t>(ms, 0);
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    const auto [key, id] = *queue_.begin();
    queue_.erase(queue_.begin());
    auto found = byId_.find(id);
    now_ = key.first;
    Task task;
    if (found->second.second.period > 0) {
      // Re-arm before running so that the task may cancel itself.
      Entry& entry = found->second.second;
      // Counted from the due time, not the target: interval(10) under advance(25) runs at 10 and
      // 20, then waits for 30.
      const Key next{key.first + entry.period, sequence_++};
      found->second.first = next;
      queue_.emplace(next, id);
      // Copied, because the next tick needs the entry's task and a cancel from inside the task
      // destroys that entry.
      task = entry.task;
    } else {
      task = std::move(found->second.second.task);
      byId_.erase(found);
    }
    runGuarded(task);
  }
  now_ = target;
}

}  // namespace velmork
