#include "pages/training/live_board.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log.hpp"
#include "core/numbers.hpp"

namespace velmork {
namespace {

BoardIndicator indicator(std::string filed, std::string unit, double maxData) {
  BoardIndicator record;
  record.peakFiled = filed + "Max";
  record.filed = std::move(filed);
  record.unit = std::move(unit);
  record.maxData = maxData;
  return record;
}

// The goal record names the count `count`; every other indicator by its own field.
std::string_view goalField(std::string_view filed) { return filed == "countPlan" ? "count" : filed; }

// What a place's number is written from: a gauge (places 0 and 1) shows one decimal, an arc the
// value as it is (already at two).
double drawnMagnitude(std::size_t place, double value) {
  return place < 2 ? roundTo(std::fabs(value), 1) : std::fabs(value);
}

int integerDigits(double maxData) {
  if (!std::isfinite(maxData)) return 1;
  const double whole = std::trunc(std::fabs(maxData));
  int digits = 1;
  for (double bound = 10; digits < 3 && whole >= bound; bound *= 10) ++digits;
  return digits;
}

}  // namespace

LiveBoard::LiveBoard(ConsoleServices& services, int targetCount, std::function<void()> moved)
    : services_(services),
      moved_(moved ? std::move(moved) : services.changed),
      left_(indicator("power", "W", 100)),
      right_(indicator("pull", "kg", 35)),
      arcs_{indicator("pos", "m", 4.2),       indicator("speed", "m/s", 15),
            indicator("rfd", "N/S", 150),     indicator("energe", "cal", 1400),
            indicator("countPlan", "", targetCount), indicator("coast", "s", 2)} {
  view();
}

template <class Visit>
void LiveBoard::forEach(Visit&& visit) {
  visit(left_);
  visit(right_);
  for (BoardIndicator& arc : arcs_) visit(arc);
}

std::string LiveBoard::gaugeNumber(double value, double maxData) {
  const double shown = roundTo(std::fabs(value), 1);
  char text[64];
  // A gauge has room for a few digits: a value no training reaches is written short, as
  // 1e+300, rather than as hundreds of digits cut off wherever the buffer ends.
  if (!(shown < gaugeDigitsLimit)) {
    std::snprintf(text, sizeof text, "%.3g", shown);
    return text;
  }
  // %0*.1f pads the whole text: the integer digits plus the point and one decimal.
  std::snprintf(text, sizeof text, "%0*.1f", integerDigits(maxData) + 2, shown);
  return text;
}

std::string LiveBoard::arcNumber(double value) { return numberText(std::fabs(value)); }

double LiveBoard::fillOf(double peak, double maxData) {
  const double magnitude = std::fabs(peak);
  // A scale of zero (or less) has no share to show: any peak fills it.
  if (!(maxData > 0)) return magnitude > 0 ? 1 : 0;
  return std::clamp(roundTo(magnitude / maxData, 2), 0.0, 1.0);
}

void LiveBoard::refill(BoardIndicator& indicator) {
  if (indicator.value2) indicator.fill = fillOf(*indicator.value2, indicator.maxData);
}

void LiveBoard::update(const Json& displayRecord) {
  if (!displayRecord.is_object()) {
    log::warn("board: display record is not a record; ignored");
    return;
  }
  // The hot path (a third of the machine's frames, far more often than the page is sent a
  // round): only the numbers are taken here. A place whose shown number or fill moved is marked,
  // and its text is written into the view when the view is next asked for.
  bool moved = false;
  int place = 0;
  forEach([&](BoardIndicator& indicator) {
    const auto at = static_cast<std::size_t>(place++);
    const double fillBefore = indicator.fill;
    if (const auto value = readNumber(field(displayRecord, indicator.filed))) indicator.value = roundTo(*value, 2);
    if (const auto peak = readNumber(field(displayRecord, indicator.peakFiled))) {
      indicator.value2 = roundTo(*peak, 2);
      refill(indicator);
    }
    // A value that moves only below the shown decimals changes nothing on the board.
    const double magnitude = drawnMagnitude(at, indicator.value);
    if (magnitude != shownMagnitude_[at] || indicator.fill != fillBefore) {
      shownMagnitude_[at] = magnitude;
      stale_[at] = true;
      moved = true;
    }
  });
  if (moved && moved_) moved_();
}

void LiveBoard::arcbarTap(int arcIndex) {
  if (arcIndex < 0 || arcIndex >= arcCount) {
    log::warn("board: no arc " + std::to_string(arcIndex) + " to swap");
    return;
  }
  std::swap(right_, arcs_[static_cast<std::size_t>(arcIndex)]);
  changed();
}

void LiveBoard::applyGoals(const Json& goalForm) {
  if (!goalForm.is_object()) {
    log::warn("board: goal record is not a record; scales kept");
    return;
  }
  forEach([&](BoardIndicator& indicator) {
    if (const auto goal = readNumber(field(goalForm, goalField(indicator.filed)))) {
      indicator.maxData = *goal;
      refill(indicator);
    }
  });
  changed();
}

void LiveBoard::setTargetCount(int targetCount) {
  forEach([&](BoardIndicator& indicator) {
    if (indicator.filed == "countPlan") {
      indicator.maxData = targetCount;
      refill(indicator);
    }
  });
  changed();
}

Json LiveBoard::indicatorView(const BoardIndicator& indicator, bool gauge) const {
  std::string caption = services_.texts.t("indicator." + indicator.filed);
  // Strength is in the unit the machine was given, the console's unit.
  const std::string& unit = indicator.filed == "pull" ? services_.global.powerUnit : indicator.unit;
  if (!unit.empty()) caption += "(" + unit + ")";
  return Json{{"filed", indicator.filed},
              {"caption", std::move(caption)},
              {"number", gauge ? gaugeNumber(indicator.value, indicator.maxData) : arcNumber(indicator.value)},
              {"fill", indicator.fill}};
}

const Json& LiveBoard::view() const {
  if (cachedView_.is_null() || cachedLocale_ != services_.texts.locale() || cachedUnit_ != services_.global.powerUnit) {
    Json arcs = Json::array();
    for (const BoardIndicator& arc : arcs_) arcs.push_back(indicatorView(arc, false));
    cachedView_ = Json{{"left", indicatorView(left_, true)}, {"right", indicatorView(right_, true)}, {"arcs", std::move(arcs)}};
    cachedLocale_ = std::string(services_.texts.locale());
    cachedUnit_ = services_.global.powerUnit;
    noteShown();
    return cachedView_;
  }
  // Places the frames moved since: their number and fill written where the view holds them.
  for (std::size_t at = 0; at < stale_.size(); ++at) {
    if (!stale_[at]) continue;
    const BoardIndicator& indicator = indicatorAt(at);
    Json& shown = at == 0 ? cachedView_["left"] : at == 1 ? cachedView_["right"] : cachedView_["arcs"][at - 2];
    shown["number"] = at < 2 ? gaugeNumber(indicator.value, indicator.maxData) : arcNumber(indicator.value);
    shown["fill"] = indicator.fill;
  }
  stale_.fill(false);
  return cachedView_;
}

void LiveBoard::noteShown() const {
  for (std::size_t at = 0; at < shownMagnitude_.size(); ++at) shownMagnitude_[at] = drawnMagnitude(at, indicatorAt(at).value);
  stale_.fill(false);
}

const BoardIndicator& LiveBoard::indicatorAt(std::size_t place) const {
  return place == 0 ? left_ : place == 1 ? right_ : arcs_[place - 2];
}

void LiveBoard::changed() {
  view();  // what the frames moved is written in before the comparison
  const Json before = std::move(cachedView_);
  cachedView_ = nullptr;
  if (view() != before && moved_) moved_();
}

}  // namespace velmork
