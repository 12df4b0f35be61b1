#include "core/numbers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/json.hpp"

namespace velmork {
namespace {

// Beyond this many decimals a double has no exact decimal meaning left.
constexpr int maxDecimals = 15;

// 10^k for k in 0..maxDecimals: every one is a double exactly, as std::pow gives it, without the
// call (the board rounds sixteen figures a frame).
constexpr std::array<double, maxDecimals + 1> powersOfTen = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
double powerOfTen(int k) { return powersOfTen[static_cast<std::size_t>(std::clamp(k, 0, maxDecimals))]; }

double decimalCombine(double a, double b, int sign) {
  if (!std::isfinite(a) || !std::isfinite(b)) return a + sign * b;
  const int k = std::max(decimalPlaces(a), decimalPlaces(b));
  const double scale = powerOfTen(k);
  const double scaledA = std::round(a * scale);
  const double scaledB = std::round(b * scale);
  if (std::fabs(scaledA) > 9e15 || std::fabs(scaledB) > 9e15) return a + sign * b;  // past exact integers
  return roundTo((scaledA + sign * scaledB) / scale, k);
}

// Decimals written in a number's shortest text (see numberText).
int decimalsOfText(const std::string& text) {
  const auto e = text.find('e');
  if (e != std::string::npos) {
    // 1.5e-7: digits after the point plus the negative exponent.
    const auto dot = text.find('.');
    const int mantissa = dot == std::string::npos ? 0 : static_cast<int>(e - dot - 1);
    const int exponent = std::atoi(text.c_str() + e + 1);
    return std::clamp(mantissa - exponent, 0, maxDecimals);
  }
  const auto dot = text.find('.');
  if (dot == std::string::npos) return 0;
  return std::min(static_cast<int>(text.size() - dot - 1), maxDecimals);
}

}  // namespace

std::optional<std::int64_t> toInteger(double value, Rounding rounding) {
  if (!std::isfinite(value)) return std::nullopt;
  double whole = value;
  if (rounding == Rounding::nearest) whole = std::round(value);
  else if (rounding == Rounding::towardZero) whole = std::trunc(value);
  else if (std::trunc(value) != value) return std::nullopt;
  if (std::fabs(whole) > largestInteger) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

int decimalPlaces(double value) {
  if (!std::isfinite(value)) return 0;
  return decimalsOfText(numberText(value));
}

double roundTo(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  decimals = std::clamp(decimals, 0, maxDecimals);
  // Round on the decimal text (1.005 -> 1.01), the way a member reads the value. Only a value
  // next to a tie can round differently on its text than on its double; any other is rounded
  // directly, since the board rounds every figure of every third machine frame.
  {
    const double scale = powerOfTen(decimals);
    const double scaled = value * scale;
    if (std::fabs(scaled) < 1e9 && std::fabs(std::fabs(scaled - std::trunc(scaled)) - 0.5) > 1e-6) {
      return std::round(scaled) / scale;
    }
  }
  const std::string text = numberText(value);
  if (text.find('e') != std::string::npos || decimalsOfText(text) <= decimals) {
    const double scale = powerOfTen(decimals);
    const double scaled = value * scale;
    if (std::fabs(scaled) > 9e15) return value;
    return std::round(scaled) / scale;
  }
  const auto dot = text.find('.');
  std::string digits = text.substr(0, dot) + text.substr(dot + 1, decimals);
  const bool roundUp = text[dot + 1 + decimals] >= '5';
  double scaled = std::strtod(digits.c_str(), nullptr);
  if (roundUp) scaled += value < 0 ? -1 : 1;
  return scaled / powerOfTen(decimals);
}

double decimalAdd(double a, double b) { return decimalCombine(a, b, 1); }
double decimalSubtract(double a, double b) { return decimalCombine(a, b, -1); }

double kgToLb(double kg) { return roundTo(kg * lbPerKg, 1); }
double lbToKg(double lb) { return roundTo(lb * kgPerLb, 1); }
double lbToKgForMachine(double lb) { return roundTo(lb * kgPerLb, 6); }

}  // namespace velmork
