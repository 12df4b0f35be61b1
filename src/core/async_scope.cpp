/*
 * Ties timers, posted tasks and callbacks to a shared flag that guarded wrappers hold weakly and
 * test on each call. Ending the scope clears that flag and installs a new one before timers are
 * cancelled and clean-ups run. Old wrappers therefore stay dead, while work started afterwards
 * binds to the new flag.
 */
#include "core/async_scope.hpp"

#include "core/log.hpp"

namespace velmork {

AsyncScope::AsyncScope(Loop& loop) : loop_(loop), alive_(std::make_shared<bool>(true)) {}

AsyncScope::~AsyncScope() { end(); }

TimerId AsyncScope::timeout(std::int64_t delayMs, Task task) {
  loop_.checkSequence("an async scope");
  // The id is known only after scheduling; the shared cell lets the task forget itself.
  auto self = std::make_shared<TimerId>(0);
  const TimerId id = loop_.timeout(delayMs, guard([this, self, task = std::move(task)] {
    timers_.erase(*self);
    task();
  }));
  *self = id;
  timers_.insert(id);
  return id;
}

TimerId AsyncScope::interval(std::int64_t periodMs, Task task) {
  loop_.checkSequence("an async scope");
  const TimerId id = loop_.interval(periodMs, guard(std::move(task)));
  timers_.insert(id);
  return id;
}

bool AsyncScope::cancel(TimerId id) {
  loop_.checkSequence("an async scope");
  if (timers_.erase(id) == 0) return false;
  return loop_.cancel(id);
}

void AsyncScope::post(Task task) {
  loop_.checkSequence("an async scope");
  loop_.post(guard(std::move(task)));
}

void AsyncScope::onEnd(std::function<void()> cleanup) {
  loop_.checkSequence("an async scope");
  cleanups_.push_back(std::move(cleanup));
}

void AsyncScope::end() {
  loop_.checkSequence("an async scope");
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  for (TimerId id : timers_) loop_.cancel(id);
  timers_.clear();
  // Moved out first, so a clean-up that calls onEnd() registers for the next end instead of
  // growing the list being walked.
  auto cleanups = std::move(cleanups_);
  cleanups_.clear();
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
    // Caught per step, so one failing clean-up neither skips the older ones nor escapes the
    // destructor.
    try {
      if (*it) (*it)();
    } catch (const std::exception& e) {
      log::error(std::string("clean-up of ended work failed: ") + e.what());
    } catch (...) {
      log::error("clean-up of ended work failed");
    }
  }
}

}  // namespace velmork
