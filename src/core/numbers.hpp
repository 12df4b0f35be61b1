#pragma once
// Arithmetic of parameter values and force units.
namespace velmork {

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
