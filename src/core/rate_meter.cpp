#include "core/rate_meter.hpp"

namespace velmork {

void RateMeter::count(std::int64_t nowMs) {
  if (!windowStartMs_ || nowMs - lastEventMs_ >= windowMs_) {
    // The first event, or the first after a quiet spell: a new measurement starts here.
    windowStartMs_ = nowMs;
    inWindow_ = 0;
    rate_ = 0;
  } else if (const std::int64_t elapsed = nowMs - *windowStartMs_; elapsed >= windowMs_) {
    rate_ = static_cast<double>(inWindow_) * 1000.0 / static_cast<double>(elapsed);
    windowStartMs_ = nowMs;
    inWindow_ = 0;
  }
  ++inWindow_;
  lastEventMs_ = nowMs;
}

double RateMeter::perSecond(std::int64_t nowMs) const {
  if (!windowStartMs_ || nowMs - lastEventMs_ >= windowMs_) return 0;
  return rate_;
}

}  // namespace velmork
