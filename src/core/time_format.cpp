/*
 * Turns a count of milliseconds since the epoch into text in the process's local time zone. One
 * helper splits the count into calendar fields and a millisecond remainder, and each formatter
 * prints its own selection of them.
 */
#include "core/time_format.hpp"

#include <cstdio>
#include <ctime>

namespace velmork {
namespace {

struct LocalTime {
  std::tm fields{};
  int milliseconds = 0;
};

LocalTime localTime(std::int64_t epochMs) {
  std::int64_t seconds = epochMs / 1000;
  std::int64_t millis = epochMs % 1000;
  // Division truncates toward zero, so times before the epoch leave a negative remainder: -1 gives
  // 0 s and -1 ms, which borrowing a second turns into -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  LocalTime result;
  const std::time_t t = static_cast<std::time_t>(seconds);
  localtime_r(&t, &result.fields);
  result.milliseconds = static_cast<int>(millis);
  return result;
}

}  // namespace

std::string clockStamp(std::int64_t epochMs) {
  const LocalTime t = localTime(epochMs);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%d:%d:%d.%d", t.fields.tm_hour, t.fields.tm_min, t.fields.tm_sec,
                t.milliseconds);
  return buffer;
}

std::string formatDate(std::int64_t epochMs) {
  const LocalTime t = localTime(epochMs);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.fields.tm_year + 1900, t.fields.tm_mon + 1,
                t.fields.tm_mday);
  return buffer;
}

std::string formatDateTime(std::int64_t epochMs) {
  const LocalTime t = localTime(epochMs);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.fields.tm_year + 1900,
                t.fields.tm_mon + 1, t.fields.tm_mday, t.fields.tm_hour, t.fields.tm_min, t.fields.tm_sec);
  return buffer;
}

}  // namespace velmork
