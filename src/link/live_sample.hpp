#pragma once
// One measurement of the machine (`rule` of a "StatusInfo"), read tolerantly: every field may
// arrive as a number or as numeric text; a missing or unusable field reads as NaN.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

struct LiveSample {
  static constexpr double missing = std::numeric_limits<double>::quiet_NaN();

  double isIn = missing;
  double isOut = missing;
  // Whether the phase flags arrived as JSON numbers: only numeric flags grow the axes.
  bool isInIsNumber = false;
  bool isOutIsNumber = false;
  std::int64_t countPlan = 0;
  double realPos = missing;
  double power = missing;
  double speed = missing;
  double pull = missing;
  double pos = missing;
  double coast = missing;
  double energe = missing;
  double rfd = missing;
  // The peaks ("powerMax" ...) are not kept: the board reads them from the frame itself, and a
  // long set files hundreds of thousands of samples, where they would more than double the
  // store's size.

  // Nothing when `rule` is not an object or its `countPlan` is not a whole number.
  static std::optional<LiveSample> fromJson(const Json& rule);
  bool moving() const { return (!std::isnan(isIn) && isIn != 0) || (!std::isnan(isOut) && isOut != 0); }
};

// The numeric fields a trajectory can plot, by their wire names.
enum class SampleField { realPos, power, speed, pull, pos, coast, energe, rfd, countPlan };
std::optional<SampleField> sampleFieldByName(std::string_view name);
double sampleValue(const LiveSample& sample, SampleField field);

}  // namespace velmork
