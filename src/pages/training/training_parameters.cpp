/*
 * Keeps the parameter boxes of one training mode: it fills them from the mode's JSON and the plan,
 * steps them within their limits, and turns them into a record for the machine and a JSON view for
 * the page. A press goes through pressResult, numberChange and applyRelations, which moves the
 * linked parameters through setFromOutside. Strengths are held in the unit on display, and
 * machineRecord converts pounds to kilograms. Several loops and index tests rely on the two
 * strengths being the first two entries of names.
 */
#include "pages/training/training_parameters.hpp"

#include <cmath>

#include "core/numbers.hpp"
#include "core/text_catalogue.hpp"

namespace velmork {
namespace {

// An unknown name gives names.size(), one past the last index, so callers must test the result
// before indexing with it.
constexpr std::size_t indexOf(std::string_view name) {
  for (std::size_t i = 0; i < TrainingParameters::names.size(); ++i) {
    if (TrainingParameters::names[i] == name) return i;
  }
  return TrainingParameters::names.size();
}

bool isStrength(std::string_view name) { return name == "powerIn" || name == "powerOut"; }

std::string unitOf(std::string_view name, std::string_view powerUnit) {
  if (isStrength(name)) return std::string(powerUnit);
  if (name == "elasticRatio") return "Kg/m";
  if (name == "resistanceRatio") return "Kg/(m/s)²";
  return "m/s";
}

// Each pair of a relation list, as two names; anything else in the list is skipped.
template <class Visit>
void forEachPair(const Json& list, Visit&& visit) {
  if (!list.is_array()) return;
  for (const Json& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
    visit(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
}

}  // namespace

TrainingParameters::TrainingParameters(const Json& mode, const Json& plan) {
  // Without a mode object the constructor stops before marking any parameter present.
  if (!mode.is_object()) return;
  const Json& code = field(mode, "uniqueCode");
  uniqueCode_ = valueText(code);
  code_ = field(mode, "code");
  relation_ = field(mode, "relation");
  if (uniqueCode_ == "M01") testMode_ = "speed";

  const Json& factor = field(mode, "factor");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Json& record = field(factor, names[i]);
    if (!record.is_object()) continue;
    Parameter& p = parameters_[i];
    p.present = true;
    p.value = numberOr(field(record, "defaultVal"), 0);
    // A missing limit becomes infinite, so the range checks always pass on that side.
    p.minVal = numberOr(field(record, "minVal"), -INFINITY);
    p.maxVal = numberOr(field(record, "maxVal"), INFINITY);
    p.step = numberOr(field(record, "step"), 1);
    // A plan's value replaces the mode's default for every parameter the mode has.
    if (plan.is_object()) p.value = numberOr(field(plan, names[i]), p.value);
  }
  // A strength delivered with step 0.1 gets the selector, which starts on the coarse step.
  for (std::size_t i = 0; i < 2; ++i) {
    Parameter& p = parameters_[i];
    // The tolerance is there because 0.1 has no exact binary form. selectorShown_ has to remember
    // the delivered fine step, since the step itself is overwritten here.
    if (p.present && std::fabs(p.step - 0.1) < 1e-12) {
      selectorShown_[i] = true;
      p.step = 1;
    }
  }
}

TrainingParameters::Parameter* TrainingParameters::lookup(std::string_view name) {
  const std::size_t i = indexOf(name);
  return i < parameters_.size() ? &parameters_[i] : nullptr;
}

const TrainingParameters::Parameter* TrainingParameters::find(std::string_view name) const {
  const std::size_t i = indexOf(name);
  return i < parameters_.size() ? &parameters_[i] : nullptr;
}

bool TrainingParameters::shown(std::string_view name) const {
  const Parameter* p = find(name);
  if (!p || !p->present) return false;
  // Measuring strength, the machine sets the force itself.
  return !(isStrength(name) && testMode_ == "pull");
}

std::optional<double> TrainingParameters::stepSelector(std::string_view name) const {
  const std::size_t i = indexOf(name);
  // The index test comes first because it guards selectorShown_[i]; it also turns away unknown
  // names.
  if (i >= 2 || !selectorShown_[i] || !shown(name)) return std::nullopt;
  if (i == 1 && (uniqueCode_ == "M07" || uniqueCode_ == "M08")) return std::nullopt;
  return parameters_[i].step;
}

// A step that would cross a limit is refused, not clamped: 9.5 with step 1 and maximum 10 stays at
// 9.5. The current value may itself lie outside the limits, as a plan's value is stored unchecked:
// from 12 with maximum 10 and step 1, both 11 and 13 are refused.
std::optional<double> TrainingParameters::pressResult(std::string_view name, int direction) const {
  const Parameter* p = find(name);
  if (!p || !shown(name) || (direction != 1 && direction != -1)) return std::nullopt;
  const double next = direction > 0 ? decimalAdd(p->value, p->step) : decimalSubtract(p->value, p->step);
  if (next < p->minVal || next > p->maxVal) return std::nullopt;
  return next;
}

bool TrainingParameters::press(std::string_view name, int direction) {
  const auto next = pressResult(name, direction);
  if (!next) return false;
  numberChange(name, *next);
  return true;
}

// Checks no limits itself; press hands it a value pressResult has accepted. The value must be
// stored before the relations run, because they compare stored values.
void TrainingParameters::numberChange(std::string_view name, double value) {
  Parameter* p = lookup(name);
  if (!p || !p->present) return;
  p->value = value;
  applyRelations(name, value);
}

// Applies no relations of its own, so a change spreads one level from the pressed parameter and
// two linked parameters cannot set each other endlessly.
void TrainingParameters::setFromOutside(std::string_view name, double value) {
  Parameter* p = lookup(name);
  if (!p || !p->present) return;
  if (value < p->minVal || value > p->maxVal) return;  // the box keeps its previous value
  p->value = value;
}

// The order matters: each stage reads values the stages before it may have moved, starting with
// equal groups, then "gt" pairs, the M04 ratio and "lt" pairs.
void TrainingParameters::applyRelations(std::string_view name, double v) {
  const auto present = [this](const std::string& n) {
    const Parameter* p = find(n);
    return p && p->present;
  };
  // valueOf and stepOf dereference without a check, so call them only after present has returned
  // true for that name.
  const auto valueOf = [this](const std::string& n) { return find(n)->value; };
  const auto stepOf = [this](const std::string& n) { return find(n)->step; };

  const Json& eq = field(relation_, "eq");
  if (eq.is_array()) {
    for (const Json& group : eq) {
      if (!group.is_array()) continue;
      bool contains = false;
      for (const Json& member : group) contains = contains || (member.is_string() && member.get<std::string>() == name);
      if (!contains) continue;
      for (const Json& member : group) {
        if (member.is_string() && member.get<std::string>() != name) setFromOutside(member.get<std::string>(), v);
      }
    }
  }

  // A stays greater than B.
  forEachPair(field(relation_, "gt"), [&](const std::string& a, const std::string& b) {
    // Equal values already break the relation. With A lowered from 6 to 5 while B is 5 with step
    // 1, B moves to 4; with B raised to 6 while A is 6 with step 1, A moves to 7.
    if (!present(a) || !present(b) || valueOf(a) > valueOf(b)) return;
    if (a == name) setFromOutside(b, decimalSubtract(v, stepOf(b)));
    else if (b == name) setFromOutside(a, decimalAdd(v, stepOf(a)));
  });

  // An eccentric force of 50 gives 33.3. This overrides what a "gt" pair did to powerIn, and the
  // return keeps "lt" pairs from moving it afterwards. A change to powerIn does not work back to
  // powerOut here.
  if (name == "powerOut" && uniqueCode_ == "M04") {
    // Eccentric training keeps the concentric force at two thirds of the eccentric one.
    setFromOutside("powerIn", roundTo(v / 1.5, 1));
    return;
  }

  // A stays less than B.
  forEachPair(field(relation_, "lt"), [&](const std::string& a, const std::string& b) {
    if (!present(a) || !present(b) || valueOf(a) < valueOf(b)) return;
    if (a == name) setFromOutside(b, decimalAdd(v, stepOf(b)));
    else if (b == name) setFromOutside(a, decimalSubtract(v, stepOf(a)));
  });
}

bool TrainingParameters::circleTap(std::string_view name, double step) {
  // A selector exists only for a present strength, so the lookup below cannot return null. The
  // value keeps its decimals when the step changes: 12.3 on the coarse step goes on to 13.3.
  if (!stepSelector(name)) return false;
  if (std::fabs(step - 0.1) > 1e-12 && std::fabs(step - 1) > 1e-12) return false;
  lookup(name)->step = step;
  return true;
}

bool TrainingParameters::setTestMode(std::string_view testMode) {
  if (uniqueCode_ != "M01") return false;
  if (testMode != "speed" && testMode != "pull" && testMode != "power") return false;
  testMode_ = std::string(testMode);
  return true;
}

// Value and limits are converted together so they stay comparable, while the step keeps its
// number: a step of 1 is one kilogram or one pound. Asking for the current unit returns early,
// otherwise the values would be converted twice.
void TrainingParameters::showIn(std::string_view unit) {
  if ((unit != "kg" && unit != "lb") || unit == currentDataUnit_) return;
  currentDataUnit_ = std::string(unit);
  const auto convert = unit == "lb" ? kgToLb : lbToKg;
  for (std::size_t i = 0; i < 2; ++i) {
    Parameter& p = parameters_[i];
    if (!p.present) continue;
    p.value = convert(p.value);
    if (std::isfinite(p.minVal)) p.minVal = convert(p.minVal);
    if (std::isfinite(p.maxVal)) p.maxVal = convert(p.maxVal);
  }
}

ParameterRecord TrainingParameters::machineRecord() const {
  ParameterRecord record;
  record.code = code_;
  record.testMode = testMode_;
  // The slots must stay in the order of names, as both are walked with one index.
  std::optional<double>* slots[] = {&record.powerIn,  &record.powerOut,     &record.speedIn,
                                    &record.speedOut, &record.elasticRatio, &record.resistanceRatio};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Parameter& p = parameters_[i];
    // Tests presence, not shown, so strengths hidden in the "pull" test are still written to the
    // record.
    if (!p.present) continue;
    const bool inPounds = i < 2 && currentDataUnit_ == "lb";
    *slots[i] = inPounds ? lbToKgForMachine(p.value) : p.value;
  }
  return record;
}

// Also returns the stored number of a hidden strength, where the view has "--"; null means the
// mode lacks the parameter.
Json TrainingParameters::shownValue(std::string_view name) const {
  const Parameter* p = find(name);
  return p && p->present ? Json(p->value) : Json(nullptr);
}

Json TrainingParameters::view(const TextCatalogue& t) const {
  Json boxes = Json::array();
  for (std::string_view name : names) {
    const Parameter& p = *find(name);
    Json box{{"name", name},
             {"label", t.t("lang." + std::string(name)) + " (" + unitOf(name, currentDataUnit_) + ")"},
             {"shown", shown(name)}};
    if (shown(name)) {
      box["value"] = numberText(p.value);
      // The buttons say what a press will do: a value delivered outside its limits takes none.
      box["canMinus"] = pressResult(name, -1).has_value();
      box["canPlus"] = pressResult(name, 1).has_value();
    } else {
      box["value"] = "--";
    }
    if (const auto selected = stepSelector(name)) box["stepSelector"] = numberText(*selected);
    boxes.push_back(std::move(box));
  }
  Json view{{"boxes", std::move(boxes)}, {"unit", currentDataUnit_}};
  if (uniqueCode_ == "M01") {
    Json choices = Json::array();
    for (const char* mode : {"speed", "pull", "power"}) {
      choices.push_back({{"value", mode}, {"label", t.t(std::string("training.testModeList.") + mode)}});
    }
    view["testMode"] = {{"value", testMode_.value_or("speed")}, {"choices", std::move(choices)}};
  }
  return view;
}

}  // namespace velmork
