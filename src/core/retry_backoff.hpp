#pragma once
// The waits between tries of something the console cannot do without and asks for until it
// comes (the launch data, a login code): 1 s, doubling, never longer than 30 s. A station that
// started without its cloud service fills itself within 30 s of the service coming back, and a
// service that stays away is asked twice a minute, not hammered.
#include <algorithm>
#include <cstdint>

namespace velmork {

// The wait before try `tries` + 1 of a doubling back-off: `firstMs` after the first failed try,
// twice as long after each further one, never longer than `longestMs`.
inline std::int64_t doublingDelayMs(std::int64_t firstMs, std::int64_t longestMs, int tries) {
  std::int64_t delay = firstMs;
  for (int i = 1; i < tries && delay < longestMs; ++i) delay *= 2;
  return std::min(delay, longestMs);
}

class RetryBackoff {
 public:
  static constexpr std::int64_t firstMs = 1000;
  static constexpr std::int64_t longestMs = 30000;

  // The wait before the next try; the wait after it is twice as long, up to `longestMs`.
  std::int64_t next() { return doublingDelayMs(firstMs, longestMs, ++tries_); }
  void reset() { tries_ = 0; }

 private:
  int tries_ = 0;  // the waits handed out since the last reset
};

}  // namespace velmork
