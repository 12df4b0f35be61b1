#pragma once
// The parameters of the mode being trained: the six boxes, their steps and limits, the step
// selectors of the strengths, the relation rules that keep related parameters consistent, the
// unit the strengths are shown in, and the record that tells the machine the current values.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "link/machine_messages.hpp"

namespace velmork {

class TextCatalogue;

class TrainingParameters {
 public:
  static constexpr std::array<std::string_view, 6> names{"powerIn",  "powerOut",     "speedIn",
                                                          "speedOut", "elasticRatio", "resistanceRatio"};

  struct Parameter {
    bool present = false;  // the mode has it
    double value = 0;      // `defaultVal`: the current value
    double minVal = 0;
    double maxVal = 0;
    double step = 1;
  };

  // `mode` is the mode record (null when the mode is unknown: every box then shows "--");
  // `plan` the cached plan record or null. Strengths start in kilograms.
  TrainingParameters(const Json& mode, const Json& plan);

  // A press of a box's minus (-1) or plus (+1): the value moves by the current step unless the
  // result leaves the limits or the box is not shown. True when the press was taken (the
  // relation rules have then run).
  bool press(std::string_view name, int direction);
  // The value a press would give, or nothing when the press would be refused.
  std::optional<double> pressResult(std::string_view name, int direction) const;
  // `numberChange`: the box now holds `value`; the relation rules adjust the others.
  void numberChange(std::string_view name, double value);
  // `circleTap`: the step selector of a strength chose 0.1 or 1. False when none is shown.
  bool circleTap(std::string_view name, double step);
  // `modifyRuleM01`: false for a mode other than M01 or an unknown measuring mode.
  bool setTestMode(std::string_view testMode);
  // `parseFactorUnit`: the console shows forces in `unit` ("kg" or "lb").
  void showIn(std::string_view unit);

  // The values as the machine wants them: strengths in kilograms, absent parameters as nothing.
  ParameterRecord machineRecord() const;
  // A parameter's value for records that keep what the screen shows; null when absent.
  Json shownValue(std::string_view name) const;

  const Parameter* find(std::string_view name) const;
  bool modeKnown() const { return !uniqueCode_.empty(); }
  const std::string& uniqueCode() const { return uniqueCode_; }
  const std::optional<std::string>& testMode() const { return testMode_; }
  const std::string& currentDataUnit() const { return currentDataUnit_; }
  // Whether a box shows a number (not "--").
  bool shown(std::string_view name) const;
  // The step selector of a strength: nothing when hidden, else the chosen step.
  std::optional<double> stepSelector(std::string_view name) const;

  // The boxes and selectors for the page; `powerUnit` is the unit named on the strength labels.
  Json view(const TextCatalogue& t) const;

 private:
  Parameter* lookup(std::string_view name);
  // A value set from outside its box: kept only when it lies inside the box's limits.
  void setFromOutside(std::string_view name, double value);
  void applyRelations(std::string_view name, double value);

  std::string uniqueCode_;
  Json code_;
  Json relation_;
  std::optional<std::string> testMode_;
  std::string currentDataUnit_ = "kg";
  std::array<Parameter, 6> parameters_{};
  std::array<bool, 2> selectorShown_{false, false};  // powerIn, powerOut
};

}  // namespace velmork
