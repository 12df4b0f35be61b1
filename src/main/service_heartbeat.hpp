#pragma once
// What the console tells its service manager: "starting", ready once the page has drawn the
// first screen, and, while it runs, a watchdog ping from the console's own loop at half the
// manager's timeout. The pings are loop timers, so a console thread that hangs (not only a
// process that dies) falls silent and the manager restarts it.
#include <cstdint>

#include "core/async_scope.hpp"
#include "core/loop.hpp"
#include "platform/service_manager.hpp"

namespace velmork {

class ServiceHeartbeat {
 public:
  ServiceHeartbeat(Loop& loop, ServiceManager& manager);

  // On the console's loop: the status line, and the watchdog's pings when the manager wants them.
  void start();
  // The page has applied and drawn a round: the first one makes the console ready.
  void pageDrawn();
  // The console takes itself down.
  void stopping();

  bool ready() const { return ready_; }
  // Time between two pings; 0 without a watchdog.
  std::int64_t pingPeriodMs() const;

 private:
  ServiceManager& manager_;
  bool ready_ = false;
  AsyncScope scope_;  // last: ends first
};

}  // namespace velmork
