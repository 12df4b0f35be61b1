#include "core/tap_guard.hpp"

namespace velmork {

bool TapGuard::guard(Task action, std::int64_t windowMs, bool leading) {
  if (reopen_.isRunning()) {
    ++refused_;
    return false;
  }
  if (windowMs <= 0) {
    if (leading) {
      action();
    } else {
      // Trailing with no window: runs on the next loop turn, like any trailing action.
      trailing_.timeout(0, std::move(action));
    }
    return true;
  }
  if (leading) {
    reopen_.start(windowMs, [this] { reopen(); });
    close();
    action();
  } else {
    reopen_.start(windowMs, [this, action = std::move(action)] {
      reopen();
      action();
    });
    close();
  }
  return true;
}

void TapGuard::close() {
  ++windows_;
  if (changed_) changed_();
}

void TapGuard::reopen() {
  if (changed_) changed_();
}

}  // namespace velmork
