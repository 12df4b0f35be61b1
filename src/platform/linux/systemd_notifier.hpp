#pragma once
// The notify protocol as systemd speaks it, without libsystemd: one datagram per state to the
// socket named by NOTIFY_SOCKET (a path, or an abstract name after "@"); WATCHDOG_USEC gives the
// watchdog's timeout, for this process only when WATCHDOG_PID names it. Without NOTIFY_SOCKET
// (a desktop run, a test) nothing is sent.
#include <string>

#include "platform/service_manager.hpp"

namespace velmork {

class SystemdNotifier final : public ServiceManager {
 public:
  // Reads the environment once.
  SystemdNotifier();
  // For tests: the socket's address and the watchdog's timeout as the environment would give them.
  SystemdNotifier(std::string socketAddress, const char* watchdogUsec, const char* watchdogPid);
  ~SystemdNotifier() override;
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  void notify(std::string_view state) override;
  std::optional<std::chrono::microseconds> watchdogTimeout() const override { return watchdog_; }

 private:
  std::string address_;
  int fd_ = -1;
  bool warned_ = false;  // a manager that went away is said once, not at every watchdog ping
  std::optional<std::chrono::microseconds> watchdog_;
};

}  // namespace velmork
