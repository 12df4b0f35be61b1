/*
 * Runs the console's tasks and timers on a Boost.Asio io_context, either its own or one handed in.
 * Each timer sits in a map under its id, and its wait handler looks that id up again before
 * running the task, so erasing the entry is what ends a timer. Tasks go through runGuarded on the
 * thread running the context. Timer calls are sequence-checked, while post() is not.
 */
#include "core/asio_loop.hpp"

#include <boost/asio/post.hpp>
#include <chrono>

namespace velmork {

struct AsioLoop::Timer {
  explicit Timer(boost::asio::io_context& context) : timer(context) {}
  boost::asio::steady_timer timer;
  Task task;
  // Zero marks a one-shot timer; interval() raises its period to at least 1 ms, so the two cannot
  // be confused.
  std::chrono::milliseconds period{0};
};

// The work guard keeps run() from returning while nothing is queued.
AsioLoop::AsioLoop()
    : own_(std::make_unique<boost::asio::io_context>(1)), context_(*own_), work_(boost::asio::make_work_guard(context_)) {}

AsioLoop::AsioLoop(boost::asio::io_context& shared) : context_(shared), work_(boost::asio::make_work_guard(context_)) {}

// On a shared context the wait handlers may run after this loop is gone; the error code or the
// expired weak pointer makes them return before they touch it.
AsioLoop::~AsioLoop() {
  for (auto& [id, timer] : timers_) timer->timer.cancel();
}

std::int64_t AsioLoop::now() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t AsioLoop::wallNow() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void AsioLoop::post(Task task) {
  boost::asio::post(context_, [this, task = std::move(task)] { runGuarded(task); });
}

TimerId AsioLoop::timeout(std::int64_t delayMs, Task task) {
  checkSequence("the console loop's timers");
  const TimerId id = nextId_++;
  auto timer = std::make_shared<Timer>(context_);
  timer->task = std::move(task);
  timer->timer.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(delayMs, 0)));
  timers_.emplace(id, timer);
  arm(id, timer);
  return id;
}

TimerId AsioLoop::interval(std::int64_t periodMs, Task task) {
  checkSequence("the console loop's timers");
  const TimerId id = nextId_++;
  auto timer = std::make_shared<Timer>(context_);
  timer->task = std::move(task);
  timer->period = std::chrono::milliseconds(std::max<std::int64_t>(periodMs, 1));
  timer->timer.expires_after(timer->period);
  timers_.emplace(id, timer);
  arm(id, timer);
  return id;
}

void AsioLoop::arm(TimerId id, const std::shared_ptr<Timer>& timer) {
  timer->timer.async_wait([this, id, weak = std::weak_ptr<Timer>(timer)](boost::system::error_code ec) {
    auto timer = weak.lock();
    if (ec || !timer) return;
    auto found = timers_.find(id);
    // Cancelling cannot recall a handler already queued with success, so the error code alone does
    // not prove the timer is still wanted.
    if (found == timers_.end() || found->second != timer) return;
    if (timer->period.count() > 0) {
      // Next tick from the planned time, not from now, so ticks do not drift.
      timer->timer.expires_at(timer->timer.expiry() + timer->period);
      // Armed before the task runs, so a task that cancels its own interval also cancels this next
      // wait.
      arm(id, timer);
      runGuarded(timer->task);
    } else {
      // Erased first, so cancel() from inside the task returns false; the local pointer keeps the
      // task alive meanwhile.
      timers_.erase(found);
      runGuarded(timer->task);
    }
  });
}

bool AsioLoop::cancel(TimerId id) {
  checkSequence("the console loop's timers");
  auto found = timers_.find(id);
  if (found == timers_.end()) return false;
  found->second->timer.cancel();
  timers_.erase(found);
  return true;
}

void AsioLoop::run() {
  // The objects built before (on another thread) are this thread's from now on, and whoever
  // takes them down after the loop has returned may do so on its own thread.
  sequence_.bindHere();
  context_.run();
  sequence_.detach();
}

void AsioLoop::stop() {
  work_.reset();
  context_.stop();
}

}  // namespace velmork
