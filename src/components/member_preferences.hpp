#pragma once
// The console's own preferences of the person signed in (a member, or the visitors together):
// kept in local state only, read with defaults where the record lacks a usable value.
#include <cstdint>

#include "core/json.hpp"

namespace velmork {

class LocalState;

struct MemberPreferences {
  static constexpr int restDefaultSeconds = 90;
  static constexpr int restMinSeconds = 30;
  static constexpr int restMaxSeconds = 300;
  static constexpr int restStepSeconds = 15;

  int restSeconds = restDefaultSeconds;
  bool spokenCues = false;

  static MemberPreferences read(LocalState& cache, std::int64_t userId);
  // Whether the record will survive a restart (it holds for this run either way).
  bool write(LocalState& cache, std::int64_t userId) const;
};

}  // namespace velmork
