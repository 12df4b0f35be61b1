/*
 * Sends service manager states as Unix datagrams, one per call. The constructor settles everything
 * once: it parses the watchdog timeout, checks the address and opens an unconnected socket. An
 * empty or rejected address leaves fd_ at -1, which turns notify into a no-op, while the watchdog
 * timeout is kept regardless.
 */
#include "platform/linux/systemd_notifier.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/log.hpp"

namespace velmork {
namespace {

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Without a pid the timeout counts for whichever process reads it. The whole text must be a
// positive number: "30000000" gives 30 seconds, "30s" gives nothing.
std::optional<std::chrono::microseconds> watchdogOf(const char* usec, const char* pid) {
  if (!usec) return std::nullopt;
  if (pid && std::strtoll(pid, nullptr, 10) != ::getpid()) return std::nullopt;  // meant for another process
  char* end = nullptr;
  const long long value = std::strtoll(usec, &end, 10);
  if (end == usec || *end != '\0' || value <= 0) return std::nullopt;
  return std::chrono::microseconds(value);
}

}  // namespace

SystemdNotifier::SystemdNotifier()
    : SystemdNotifier(environment("NOTIFY_SOCKET") ? environment("NOTIFY_SOCKET") : "", environment("WATCHDOG_USEC"),
                      environment("WATCHDOG_PID")) {}

SystemdNotifier::SystemdNotifier(std::string socketAddress, const char* watchdogUsec, const char* watchdogPid)
    : address_(std::move(socketAddress)), watchdog_(watchdogOf(watchdogUsec, watchdogPid)) {
  if (address_.empty()) return;
  // The strict bound keeps one byte of sun_path free for a path's closing NUL, and notify's
  // unchecked memcpy relies on it.
  if (address_.size() >= sizeof(sockaddr_un::sun_path) || (address_[0] != '/' && address_[0] != '@')) {
    log::warn("service manager: the notify socket \"" + address_ + "\" cannot be used");
    address_.clear();
    return;
  }
  // Non-blocking, so a full receiver queue makes sendto fail instead of stalling the caller.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) log::warn(std::string("service manager: no socket for ") + address_ + ": " + std::strerror(errno));
}

SystemdNotifier::~SystemdNotifier() {
  if (fd_ >= 0) ::close(fd_);
}

void SystemdNotifier::notify(std::string_view state) {
  if (fd_ < 0) return;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, address_.data(), address_.size());
  // Every counted byte belongs to an abstract name, so "@ab" adds exactly 3; the path "/ab" adds 4
  // with its NUL.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  if (address_[0] == '@') to.sun_path[0] = '\0';  // an abstract name
  else ++length;                                   // the path's closing NUL
  if (::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length) < 0 &&
      !warned_) {
    warned_ = true;
    log::warn("service manager: \"" + std::string(state.substr(0, state.find('='))) + "\" not delivered to " +
              address_ + ": " + std::strerror(errno));
  }
}

}  // namespace velmork
