/*
 * Reads one measurement from JSON into a LiveSample, and packs a finished repetition's samples
 * into columns of small whole numbers that read back as the same values. The packing constructor
 * asks scaledAt for every value of a field at a growing number of decimals, then picks the
 * narrowest list that holds the results. value() undoes the scaling through decoded, and sample()
 * uses it to rebuild a whole LiveSample. Missing values and negative zero travel as two reserved
 * codes, which differ between the 16-bit and 32-bit lists and must be translated when moving from
 * one to the other.
 */
#include "link/live_sample.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace velmork {
namespace {

// Indexed by the number of decimals; its length also sets how many counts the packing tries, here
// 0 to 4.
constexpr std::array<double, 5> powersOfTen{1, 10, 100, 1000, 10000};
// Codes no scaled value takes: a missing value (NaN), and -0, which a negative value rounded to
// nothing becomes.
template <class Whole>
struct Codes {
  static constexpr Whole missing = std::numeric_limits<Whole>::min();
  static constexpr Whole negativeZero = static_cast<Whole>(missing + 1);
  // Leaves out the two lowest numbers of the type, which are the codes: in 16 bits the values run
  // from -32766 to 32767.
  static bool isValue(std::int32_t scaled) {
    return scaled > negativeZero && scaled <= std::numeric_limits<Whole>::max();
  }
};
using Wide = Codes<std::int32_t>;
using Narrow = Codes<std::int16_t>;

double unscaled(std::int32_t scaled, int decimals) {
  // Both are exact doubles and the division rounds correctly: the result is the double nearest
  // the decimal, which is what reading that decimal from the frame gave.
  return static_cast<double>(scaled) / powersOfTen[static_cast<std::size_t>(decimals)];
}

// The codes are tested at the width the value was stored in, before any division; otherwise a
// 16-bit missing value at 2 decimals would read as -327.68.
template <class Whole>
double decoded(Whole scaled, int decimals) {
  if (scaled == Codes<Whole>::missing) return LiveSample::missing;
  if (scaled == Codes<Whole>::negativeZero) return -0.0;
  return unscaled(scaled, decimals);
}

// The value as a whole number at `decimals`, when it reads back bit for bit.
std::optional<std::int32_t> scaledAt(double value, int decimals) {
  // Without this code a single missing value would fail the range test below and force the whole
  // column into doubles.
  if (std::isnan(value)) return Wide::missing;
  // Negative zero equals zero but has other bits, so stored as a plain 0 it would not read back
  // the same.
  if (value == 0 && std::signbit(value)) return Wide::negativeZero;
  // The product may miss the whole number by a hair: 0.29 * 100 gives 28.999999999999996, which
  // must become 29 and not 28.
  const double scaled = std::nearbyint(value * powersOfTen[static_cast<std::size_t>(decimals)]);
  // The size test comes first because casting a double outside the 32-bit range is undefined;
  // infinity fails it too. isValue then turns away -2147483647, which is taken as a code.
  if (!(std::fabs(scaled) <= 2147483647.0) || !Wide::isValue(static_cast<std::int32_t>(scaled))) return std::nullopt;
  const auto whole = static_cast<std::int32_t>(scaled);
  // Rounding hides lost decimals, so the result is divided back and compared: 12.34 at 1 decimal
  // becomes 123, reads back as 12.3 and is refused.
  if (std::bit_cast<std::uint64_t>(unscaled(whole, decimals)) != std::bit_cast<std::uint64_t>(value)) {
    return std::nullopt;  // more decimals
  }
  return whole;
}

// The 32-bit codes count as fitting although they are far out of 16-bit range, because narrowed
// swaps them for the 16-bit ones.
bool fitsNarrow(std::int32_t scaled) {
  return scaled == Wide::missing || scaled == Wide::negativeZero || Narrow::isValue(scaled);
}

// Expects a number that fitsNarrow accepted. The codes are swapped before the cast, which keeps
// only the low 16 bits and would turn missing into 0 and negative zero into 1.
std::int16_t narrowed(std::int32_t scaled) {
  if (scaled == Wide::missing) return Narrow::missing;
  if (scaled == Wide::negativeZero) return Narrow::negativeZero;
  return static_cast<std::int16_t>(scaled);
}

}  // namespace

std::optional<LiveSample> LiveSample::fromJson(const Json& rule) {
  if (!rule.is_object()) return std::nullopt;
  LiveSample sample;
  const auto countPlan = readInteger(field(rule, "countPlan"));
  // The 0 is only a filler when the number is unknown; countPlanKnown tells it apart from a frame
  // that really sent 0.
  sample.countPlan = countPlan.value_or(0);
  sample.countPlanKnown = countPlan.has_value();
  const Json& isIn = field(rule, "isIn");
  const Json& isOut = field(rule, "isOut");
  sample.isIn = readNumber(isIn).value_or(missing);
  sample.isOut = readNumber(isOut).value_or(missing);
  // readNumber hides whether the flag came as text, so the JSON type is noted here for the axis
  // rule in addRealtimeData.
  sample.isInIsNumber = isIn.is_number();
  sample.isOutIsNumber = isOut.is_number();
  sample.realPos = numberOr(field(rule, "realPos"), LiveSample::missing);
  sample.power = numberOr(field(rule, "power"), LiveSample::missing);
  sample.speed = numberOr(field(rule, "speed"), LiveSample::missing);
  sample.pull = numberOr(field(rule, "pull"), LiveSample::missing);
  sample.pos = numberOr(field(rule, "pos"), LiveSample::missing);
  sample.coast = numberOr(field(rule, "coast"), LiveSample::missing);
  sample.energe = numberOr(field(rule, "energe"), LiveSample::missing);
  sample.rfd = numberOr(field(rule, "rfd"), LiveSample::missing);
  return sample;
}

// Matches the exact spelling, case included. A new field needs an entry here, a case in
// sampleValue and a line in PackedSamples::sample, and must stand before countPlan in the enum to
// get a column.
std::optional<SampleField> sampleFieldByName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, SampleField>, 9> names = {{
      {"realPos", SampleField::realPos},
      {"power", SampleField::power},
      {"speed", SampleField::speed},
      {"pull", SampleField::pull},
      {"pos", SampleField::pos},
      {"coast", SampleField::coast},
      {"energe", SampleField::energe},
      {"rfd", SampleField::rfd},
      {"countPlan", SampleField::countPlan},
  }};
  for (const auto& [key, value] : names) {
    if (key == name) return value;
  }
  return std::nullopt;
}

double sampleValue(const LiveSample& sample, SampleField field) {
  switch (field) {
    case SampleField::realPos: return sample.realPos;
    case SampleField::power: return sample.power;
    case SampleField::speed: return sample.speed;
    case SampleField::pull: return sample.pull;
    case SampleField::pos: return sample.pos;
    case SampleField::coast: return sample.coast;
    case SampleField::energe: return sample.energe;
    case SampleField::rfd: return sample.rfd;
    case SampleField::countPlan: return static_cast<double>(sample.countPlan);
  }
  return LiveSample::missing;
}

// Expects samples of one repetition, since only the first one's countPlan is kept. The order of
// the samples is the index used by every reader.
PackedSamples::PackedSamples(const std::vector<LiveSample>& samples) {
  if (!samples.empty()) countPlan_ = samples.front().countPlan;
  phases_.reserve(samples.size());
  for (const LiveSample& sample : samples) phases_.push_back(samplePhase(sample));

  std::vector<std::int32_t> scaled;
  scaled.reserve(samples.size());
  for (std::size_t f = 0; f < fieldCount; ++f) {
    const auto field = static_cast<SampleField>(f);
    Column& column = columns_[f];
    bool whole = false;
    // Stops at the first count of decimals that suits every sample. For 1.5 and 2.25, 0 and 1
    // decimals fail and 2 gives 150 and 225, which go into 16 bits.
    for (int decimals = 0; decimals < static_cast<int>(powersOfTen.size()) && !whole; ++decimals) {
      scaled.clear();
      for (const LiveSample& sample : samples) {
        const auto one = scaledAt(sampleValue(sample, field), decimals);
        // One refusal rules out this count of decimals; the list then stays shorter than the
        // samples, which the size comparison below detects.
        if (!one) break;
        scaled.push_back(*one);
      }
      whole = scaled.size() == samples.size();
      column.decimals = decimals;
    }
    if (!whole) {
      // The last failed try left 4 here, but the doubles are stored unscaled.
      column.decimals = 0;
      column.exact.reserve(samples.size());
      for (const LiveSample& sample : samples) column.exact.push_back(sampleValue(sample, field));
    } else if (std::all_of(scaled.begin(), scaled.end(), fitsNarrow)) {
      // One large value widens the whole column: at 2 decimals 327.67 becomes 32767 and still
      // fits, while 327.68 becomes 32768 and needs 32 bits.
      column.narrow.reserve(samples.size());
      for (const std::int32_t one : scaled) column.narrow.push_back(narrowed(one));
    } else {
      column.wide.assign(scaled.begin(), scaled.end());
    }
  }
}

double PackedSamples::value(std::size_t index, SampleField field) const {
  // countPlan has no column: its enum value equals fieldCount, one past the last entry of
  // columns_.
  if (field == SampleField::countPlan) return static_cast<double>(countPlan_);
  const Column& column = columns_[static_cast<std::size_t>(field)];
  // The list that is not empty tells how the column was stored. The index is not checked and must
  // be below size().
  if (!column.narrow.empty()) return decoded(column.narrow[index], column.decimals);
  if (!column.wide.empty()) return decoded(column.wide[index], column.decimals);
  return column.exact[index];
}

// Only the phase was stored, so a flag that was missing or held another number comes back as 0.
// Packing the rebuilt sample again gives the same phase and values.
LiveSample PackedSamples::sample(std::size_t index) const {
  LiveSample sample;
  sample.countPlan = countPlan_;
  const SamplePhase phase = phases_[index];
  sample.isIn = phase == SamplePhase::concentric ? 1 : 0;
  sample.isOut = phase == SamplePhase::eccentric ? 2 : 0;
  sample.isInIsNumber = sample.isOutIsNumber = true;
  sample.realPos = value(index, SampleField::realPos);
  sample.power = value(index, SampleField::power);
  sample.speed = value(index, SampleField::speed);
  sample.pull = value(index, SampleField::pull);
  sample.pos = value(index, SampleField::pos);
  sample.coast = value(index, SampleField::coast);
  sample.energe = value(index, SampleField::energe);
  sample.rfd = value(index, SampleField::rfd);
  return sample;
}

std::size_t PackedSamples::heapBytes() const {
  // Counts capacity rather than size, because that is what the lists have allocated; the object
  // itself is not included.
  std::size_t bytes = phases_.capacity() * sizeof(SamplePhase);
  for (const Column& column : columns_) {
    bytes += column.narrow.capacity() * sizeof(std::int16_t) + column.wide.capacity() * sizeof(std::int32_t) +
             column.exact.capacity() * sizeof(double);
  }
  return bytes;
}

}  // namespace velmork
