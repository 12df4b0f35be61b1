/*
 * Loads and saves two settings in one JSON record per user id, leaving the default wherever a
 * stored value is missing, mistyped or out of range.
 */
#include "components/member_preferences.hpp"

#include <cmath>

#include "core/local_state.hpp"

namespace velmork {

MemberPreferences MemberPreferences::read(LocalState& cache, std::int64_t userId) {
  const Json record = cache.getConsolePreferences(userId);
  MemberPreferences preferences;
  // Out-of-range values are not clamped: 20 or 301 gives the default 90, while 89.6 is accepted
  // and rounds to 90.
  if (const auto seconds = readNumber(field(record, "restSeconds"));
      seconds && std::isfinite(*seconds) && *seconds >= restMinSeconds && *seconds <= restMaxSeconds) {
    preferences.restSeconds = static_cast<int>(std::lround(*seconds));
  }
  if (const Json& spoken = field(record, "spokenCues"); spoken.is_boolean()) preferences.spokenCues = spoken.get<bool>();
  return preferences;
}

bool MemberPreferences::write(LocalState& cache, std::int64_t userId) const {
  // Starts from the stored record so that its other keys survive.
  Json record = cache.getConsolePreferences(userId);
  record["restSeconds"] = restSeconds;
  record["spokenCues"] = spokenCues;
  return cache.setConsolePreferences(userId, record);
}

}  // namespace velmork
