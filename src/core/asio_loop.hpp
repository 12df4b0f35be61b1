#pragma once
// The real console loop: one Boost.Asio io_context run by one thread. Only the network
// implementations and the program's wiring include this header.
//
// The context is made for one thread (concurrency hint 1): a task the loop's own thread posts
// to itself then goes to that thread's private queue, without a lock or a wake of the reactor.
// Other threads may still post; that path locks as before.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <unordered_map>

#include "core/loop.hpp"

namespace velmork {

class AsioLoop final : public Loop {
 public:
  AsioLoop();
  // A loop on a context someone else owns and runs on one thread (the browser backend's server),
  // which must outlive this loop. run() then runs that context.
  explicit AsioLoop(boost::asio::io_context& shared);
  ~AsioLoop() override;

  std::int64_t now() const override;
  std::int64_t wallNow() const override;
  void post(Task task) override;
  TimerId timeout(std::int64_t delayMs, Task task) override;
  TimerId interval(std::int64_t periodMs, Task task) override;
  bool cancel(TimerId id) override;

  // Runs the loop on the calling thread until `stop` (from any thread).
  void run();
  void stop();
  boost::asio::io_context& context() { return context_; }

 private:
  struct Timer;
  void arm(TimerId id, const std::shared_ptr<Timer>& timer);

  std::unique_ptr<boost::asio::io_context> own_;
  boost::asio::io_context& context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  TimerId nextId_ = 1;
  std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;
};

}  // namespace velmork
