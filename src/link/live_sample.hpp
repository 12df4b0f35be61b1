#pragma once
// One measurement of the machine (`rule` of a "StatusInfo"), read tolerantly: every field may
// arrive as a number or as numeric text; a missing or unusable field reads as NaN.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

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
  // False when the frame's `countPlan` was missing or no whole number: the sample still shows
  // on the board but cannot be filed under a repetition.
  bool countPlanKnown = true;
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

  // Nothing when `rule` is not an object.
  static std::optional<LiveSample> fromJson(const Json& rule);
  bool moving() const { return (!std::isnan(isIn) && isIn != 0) || (!std::isnan(isOut) && isOut != 0); }
};

// The numeric fields a trajectory can plot, by their wire names.
enum class SampleField { realPos, power, speed, pull, pos, coast, energe, rfd, countPlan };
std::optional<SampleField> sampleFieldByName(std::string_view name);
double sampleValue(const LiveSample& sample, SampleField field);

// Which curve of its repetition a sample belongs to. A flag sent as text counts too.
enum class SamplePhase : std::uint8_t { none, concentric, eccentric };
inline SamplePhase samplePhase(const LiveSample& sample) {
  if (sample.isIn == 1) return SamplePhase::concentric;
  if (sample.isOut == 2) return SamplePhase::eccentric;
  return SamplePhase::none;
}

// A finished repetition's samples, kept for drawing its curves again: the phase and the plottable
// fields, one column per field. The machine sends short decimals, so a column holds whole numbers
// at the fewest decimals (up to four) that give every value of the repetition back bit for bit, in
// 16 bits when they all fit, else 32; a column where no such count exists keeps its doubles.
// Reading gives the very numbers filed.
class PackedSamples {
 public:
  PackedSamples() = default;
  explicit PackedSamples(const std::vector<LiveSample>& samples);

  std::size_t size() const { return phases_.size(); }
  double value(std::size_t index, SampleField field) const;
  SamplePhase phase(std::size_t index) const { return phases_[index]; }
  // The flags come back as the phase says (1/0, 0/2 or 0/0, as numbers); the peaks were never kept.
  LiveSample sample(std::size_t index) const;
  // The heap bytes the columns hold.
  std::size_t heapBytes() const;

 private:
  // Every field but `countPlan`, which the repetition shares, in the order of `SampleField`.
  static constexpr std::size_t fieldCount = static_cast<std::size_t>(SampleField::countPlan);
  // Exactly one of the lists holds the repetition's values.
  struct Column {
    int decimals = 0;
    std::vector<std::int16_t> narrow;
    std::vector<std::int32_t> wide;
    std::vector<double> exact;
  };

  std::int64_t countPlan_ = 0;
  std::vector<SamplePhase> phases_;
  std::array<Column, fieldCount> columns_;
};

}  // namespace velmork
