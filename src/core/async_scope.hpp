#pragma once
// Work that ends with its owner. Every screen controller and component owns one AsyncScope and
// starts its asynchronous work through it: loop timers, guarded callbacks handed to the cloud
// client, the link or an exchange, and clean-up steps (detaching a listener). When the scope
// ends (its owner's destructor, or `end()`), pending timers are cancelled, clean-up steps run
// newest first, and every guarded callback that arrives later does nothing.
//
// Declare the scope as the owner's LAST member, so that it ends first: the callbacks it guards
// may use any other member.
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/loop.hpp"

namespace velmork {

class AsyncScope {
 public:
  explicit AsyncScope(Loop& loop);
  ~AsyncScope();
  AsyncScope(const AsyncScope&) = delete;
  AsyncScope& operator=(const AsyncScope&) = delete;

  // Loop timers owned by the scope. A fired one-shot timer is forgotten; `cancel` accepts
  // ids of finished timers and of other scopes' timers alike (ignored).
  TimerId timeout(std::int64_t delayMs, Task task);
  TimerId interval(std::int64_t periodMs, Task task);
  bool cancel(TimerId id);
  // Posts a task that runs only if the scope is still alive then.
  void post(Task task);

  // Wraps a callback so that it does nothing once the scope has ended. The wrapper may be
  // copied and called any number of times, from the loop's thread only.
  template <typename F>
  auto guard(F callback) {
    return [alive = std::weak_ptr<bool>(alive_), callback = std::move(callback)](auto&&... args) mutable {
      if (auto flag = alive.lock(); flag && *flag) callback(std::forward<decltype(args)>(args)...);
    };
  }

  // Runs when the scope ends (newest first): detach a listener, stop an exchange.
  void onEnd(std::function<void()> cleanup);

  // Ends all work now; the scope stays usable for new work afterwards (a fresh generation).
  void end();

  bool alive() const { return *alive_; }
  std::size_t pendingTimers() const { return timers_.size(); }
  Loop& loop() const { return loop_; }

 private:
  Loop& loop_;
  std::shared_ptr<bool> alive_;
  std::set<TimerId> timers_;
  std::vector<std::function<void()>> cleanups_;
};

}  // namespace velmork
