#include "core/tap_guard.hpp"

namespace velmork {

TapGuard::~TapGuard() {
  if (reopen_) loop_.cancel(*reopen_);
  if (zeroWindowAction_) loop_.cancel(*zeroWindowAction_);
}

bool TapGuard::guard(Task action, std::int64_t windowMs, bool leading) {
  if (reopen_) return false;
  if (windowMs <= 0) {
    if (leading) {
      action();
    } else {
      // Trailing with no window: runs on the next loop turn, like any trailing action.
      zeroWindowAction_ = loop_.timeout(0, [this, action = std::move(action)] {
        zeroWindowAction_.reset();
        action();
      });
    }
    return true;
  }
  if (leading) {
    reopen_ = loop_.timeout(windowMs, [this] { reopen(); });
    close();
    action();
  } else {
    reopen_ = loop_.timeout(windowMs, [this, action = std::move(action)] {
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
  reopen_.reset();
  if (changed_) changed_();
}

}  // namespace velmork
