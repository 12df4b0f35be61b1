/*
 * Signs a member out after a quiet stretch followed by a warning. The one-shot wait measures the
 * quiet time first; when it ends, the repeating tick takes over and counts the warning down.
 * Activity outside a warning only records the time, and the ending wait works out from that how
 * much quiet is still missing.
 */
#include "pages/home/idle_sign_out.hpp"

#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"

namespace velmork {
namespace {

std::int64_t secondsFromEnvironment(const char* name, std::int64_t fallbackMs) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallbackMs;
  const auto number = parseNumber(value);
  const auto seconds = number ? toInteger(*number) : std::nullopt;
  if (!seconds || *seconds < 1 || *seconds > 86400) {
    log::warn(std::string(name) + " is not a whole number of seconds from 1 to 86400; using " +
              std::to_string(fallbackMs / 1000));
    return fallbackMs;
  }
  return *seconds * 1000;
}

}  // namespace

IdleTimes IdleTimes::fromEnvironment() {
  IdleTimes times;
  times.idleMs = secondsFromEnvironment("VELMORK_IDLE_SIGN_OUT_S", defaultIdleMs);
  times.warningMs = secondsFromEnvironment("VELMORK_IDLE_WARNING_S", defaultWarningMs);
  return times;
}

IdleSignOut::IdleSignOut(Loop& loop, IdleTimes times, IdleEvents events)
    : loop_(loop), times_(times), events_(std::move(events)), lastActivity_(loop.now()), wait_(loop), warningTicks_(loop) {
  armIdle(times_.idleMs);
}

void IdleSignOut::activity() {
  lastActivity_ = loop_.now();
  if (!warning()) return;  // the wait under way sees the new time when it ends
  warningSince_ = -1;
  armIdle(times_.idleMs);
  if (events_.changed) events_.changed();
}

int IdleSignOut::warningSecondsLeft() const {
  if (!warning()) return 0;
  const std::int64_t left = warningSince_ + times_.warningMs - loop_.now();
  // Rounded up, so 29001 ms shows as 30 and 1 ms as 1; 0 comes only when the time has run out,
  // which is what warningTick() signs out on.
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void IdleSignOut::armIdle(std::int64_t delayMs) {
  warningTicks_.stop();
  wait_.start(delayMs, [this] { idleEnded(); });
}

void IdleSignOut::idleEnded() {
  const std::int64_t quiet = loop_.now() - lastActivity_;
  if (quiet < times_.idleMs) {
    // Waits only for the missing part: with 300000 ms allowed and the last touch 100000 ms ago,
    // 200000 ms more.
    armIdle(times_.idleMs - quiet);
    return;
  }
  if (events_.mayAct && !events_.mayAct()) {
    lastActivity_ = loop_.now();
    armIdle(times_.idleMs);
    return;
  }
  warningSince_ = loop_.now();
  warningTicks_.start(tickMs, [this] { warningTick(); });
  if (events_.changed) events_.changed();
}

void IdleSignOut::warningTick() {
  if (lastActivity_ > warningSince_ || (events_.mayAct && !events_.mayAct())) {
    // An obstacle that appears during the warning counts like a touch: the warning goes and a full
    // wait begins.
    activity();
    return;
  }
  if (warningSecondsLeft() > 0) {
    if (events_.changed) events_.changed();
    return;
  }
  warningTicks_.stop();
  // Cleared before the callback, so whatever it runs no longer sees a warning.
  warningSince_ = -1;
  log::info("home: nobody touched the screen for " + std::to_string(times_.idleMs / 1000) + " s; signing out");
  if (events_.signOut) events_.signOut();
}

}  // namespace velmork
