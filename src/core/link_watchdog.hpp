#pragma once
// The link watchdog of the shown application: every `periodMs` it looks at the arrival of the
// last machine message, and after more than `silenceLimitMs` of silence has the link torn down
// and built again. Before any machine message it does nothing: the link's own retry covers that.
#include <cstdint>

#include "core/console_peers.hpp"
#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

class LinkWatchdog {
 public:
  static constexpr std::int64_t periodMs = 5000;
  static constexpr std::int64_t silenceLimitMs = 3000;

  LinkWatchdog(Loop& loop, LastMachineMessage lastMachineMessage)
      : loop_(loop), lastMachineMessage_(std::move(lastMachineMessage)) {}

  // Exactly one watchdog while shown, however often the window reports it.
  void start(LinkReconnect* link);
  void stop() { timer_.stop(); }
  [[nodiscard]] bool running() const { return timer_.isRunning(); }

 private:
  Loop& loop_;
  LastMachineMessage lastMachineMessage_;
  LinkReconnect* link_ = nullptr;
  RepeatingTimer timer_{loop_};
};

}  // namespace velmork
