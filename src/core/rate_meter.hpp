#pragma once
// How often something happens, in events a second, measured over whole windows of loop time
// (milliseconds). The meter does no work between events: a reading after a quiet spell says 0
// once a whole window has passed without an event.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmork {

class RateMeter {
 public:
  explicit RateMeter(std::int64_t windowMs = 50) : windowMs_(windowMs) {}

  // An event at `nowMs`.
  void count(std::int64_t nowMs);
  // The rate over the last whole window, or 0 when no event has come for a whole window.
  double perSecond(std::int64_t nowMs) const;

 private:
  std::int64_t windowMs_;
  std::optional<std::int64_t> windowStartMs_;
  std::size_t inWindow_ = 0;
  std::int64_t lastEventMs_ = 0;
  double rate_ = 0;
};

}  // namespace velmork
