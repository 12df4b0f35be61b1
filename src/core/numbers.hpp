#pragma once
// Arithmetic of parameter values and force units, and the one way a peer's number becomes an
// integer.
#include <cstdint>
#include <optional>

namespace velmork {

// How a number with a fraction becomes an integer.
enum class Rounding { exact, nearest, towardZero };

// Past this a double no longer holds every integer; a peer's count, index or id beyond it is
// not one we can use.
inline constexpr double largestInteger = 9e15;

// A number as a 64-bit integer, or nothing when it is not finite, lies beyond ±largestInteger,
// or (with `exact`) has a fraction. Every number a peer sends goes through this before it is
// used as an integer: a cast of 1e20 is undefined behaviour, not a large count.
[[nodiscard]] std::optional<std::int64_t> toInteger(double value, Rounding rounding = Rounding::exact);

// Both operands are scaled by ten to the larger number of decimals, combined as integers and
// scaled back, so 0.1 + 0.2 gives 0.3 and 12.5 - 0.1 gives 12.4.
double decimalAdd(double a, double b);
double decimalSubtract(double a, double b);
// Number of decimals in the shortest text of the value (12.25 -> 2).
int decimalPlaces(double value);
// Rounds half away from zero at the given number of decimals, on the value's shortest text.
double roundTo(double value, int decimals);

inline constexpr double kgPerLb = 0.4535924;
inline constexpr double lbPerKg = 2.2046226;

// Shown values: one decimal.
double kgToLb(double kg);
double lbToKg(double lb);
// A force shown in pounds as it goes to the machine: kilograms with six decimals.
double lbToKgForMachine(double lb);

}  // namespace velmork
