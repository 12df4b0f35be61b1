#include "link/live_sample.hpp"

#include <array>
#include <utility>

namespace velmork {
namespace {

double number(const Json& rule, std::string_view name) {
  return readNumber(field(rule, name)).value_or(LiveSample::missing);
}

}  // namespace

std::optional<LiveSample> LiveSample::fromJson(const Json& rule) {
  if (!rule.is_object()) return std::nullopt;
  const auto countPlan = readNumber(field(rule, "countPlan"));
  if (!countPlan || *countPlan != std::trunc(*countPlan) || std::fabs(*countPlan) > 9e15) return std::nullopt;

  LiveSample sample;
  sample.countPlan = static_cast<std::int64_t>(*countPlan);
  const Json& isIn = field(rule, "isIn");
  const Json& isOut = field(rule, "isOut");
  sample.isIn = readNumber(isIn).value_or(missing);
  sample.isOut = readNumber(isOut).value_or(missing);
  sample.isInIsNumber = isIn.is_number();
  sample.isOutIsNumber = isOut.is_number();
  sample.realPos = number(rule, "realPos");
  sample.power = number(rule, "power");
  sample.speed = number(rule, "speed");
  sample.pull = number(rule, "pull");
  sample.pos = number(rule, "pos");
  sample.coast = number(rule, "coast");
  sample.energe = number(rule, "energe");
  sample.rfd = number(rule, "rfd");
  return sample;
}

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

}  // namespace velmork
