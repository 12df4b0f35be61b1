#include "main/service_heartbeat.hpp"

#include <algorithm>

namespace velmork {

ServiceHeartbeat::ServiceHeartbeat(Loop& loop, ServiceManager& manager) : manager_(manager), scope_(loop) {}

std::int64_t ServiceHeartbeat::pingPeriodMs() const {
  const auto timeout = manager_.watchdogTimeout();
  if (!timeout) return 0;
  return std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count() / 2);
}

void ServiceHeartbeat::start() {
  manager_.notify("STATUS=starting: connecting to the machine and the cloud, loading the page");
  if (const std::int64_t period = pingPeriodMs(); period > 0) {
    manager_.notify("WATCHDOG=1");
    scope_.interval(period, [this] { manager_.notify("WATCHDOG=1"); });
  }
}

void ServiceHeartbeat::pageDrawn() {
  if (ready_) return;
  ready_ = true;
  manager_.notify("READY=1\nSTATUS=running: the first screen is drawn");
}

void ServiceHeartbeat::stopping() {
  scope_.end();
  manager_.notify("STOPPING=1\nSTATUS=stopping");
}

}  // namespace velmork
