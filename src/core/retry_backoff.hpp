#pragma once
// The waits between tries of something the console cannot do without and asks for until it
// comes (the launch data, a login code): 1 s, doubling, never longer than 30 s. A station that
// started without its cloud service fills itself within 30 s of the service coming back, and a
// service that stays away is asked twice a minute, not hammered.
#include <algorithm>
#include <cstdint>

namespace velmork {

class RetryBackoff {
 public:
  static constexpr std::int64_t firstMs = 1000;
  static constexpr std::int64_t longestMs = 30000;

  // The wait before the next try; the wait after it is twice as long, up to `longestMs`.
  std::int64_t next() {
    const std::int64_t wait = next_;
    next_ = std::min(next_ * 2, longestMs);
    return wait;
  }
  void reset() { next_ = firstMs; }

 private:
  std::int64_t next_ = firstMs;
};

}  // namespace velmork
