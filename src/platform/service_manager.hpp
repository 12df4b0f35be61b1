#pragma once
// The service manager that runs the console on a station (systemd's notify protocol): it hears
// when the console is ready, what it is doing, and, while it lives, that its thread still turns.
#include <chrono>
#include <optional>
#include <string_view>

namespace velmork {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // One state line: "READY=1", "WATCHDOG=1", "STATUS=...", "STOPPING=1".
  virtual void notify(std::string_view state) = 0;
  // How often the manager wants to hear "WATCHDOG=1" at the latest; nothing without a watchdog.
  virtual std::optional<std::chrono::microseconds> watchdogTimeout() const = 0;
};

}  // namespace velmork
