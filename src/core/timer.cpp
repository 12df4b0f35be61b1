#include "core/timer.hpp"

namespace velmork {

void OneShotTimer::start(std::int64_t delayMs, Task task) {
  delayMs_ = delayMs;
  task_ = std::make_shared<Task>(std::move(task));
  arm();
}

void OneShotTimer::restart() {
  if (task_) arm();
}

void OneShotTimer::arm() {
  loop_.checkSequence("a one-shot timer");
  if (id_ != 0) loop_.cancel(id_);
  id_ = loop_.timeout(delayMs_, [this] {
    id_ = 0;
    const std::shared_ptr<Task> task = task_;
    (*task)();
  });
}

void OneShotTimer::stop() {
  if (id_ == 0) return;
  loop_.checkSequence("a one-shot timer");
  loop_.cancel(id_);
  id_ = 0;
}

bool OneShotTimer::isRunning() const {
  loop_.checkSequence("a one-shot timer");
  return id_ != 0;
}

void RepeatingTimer::start(std::int64_t periodMs, Task task) {
  periodMs_ = periodMs;
  task_ = std::make_shared<Task>(std::move(task));
  arm();
}

void RepeatingTimer::restart() {
  if (task_) arm();
}

void RepeatingTimer::arm() {
  loop_.checkSequence("a repeating timer");
  if (id_ != 0) loop_.cancel(id_);
  id_ = loop_.interval(periodMs_, [this] {
    const std::shared_ptr<Task> task = task_;
    (*task)();
  });
}

void RepeatingTimer::stop() {
  if (id_ == 0) return;
  loop_.checkSequence("a repeating timer");
  loop_.cancel(id_);
  id_ = 0;
}

bool RepeatingTimer::isRunning() const {
  loop_.checkSequence("a repeating timer");
  return id_ != 0;
}

}  // namespace velmork
