/*
 * Mirrors the store's repetition column as two parallel value lists, one per phase, for the chosen
 * indicator, and turns changes into chart operations. onRepetition() sends the new pair of bars
 * plus whatever axis, goal or window moved; rebuild() and resend() send the chart whole.
 * `sentTop_` and `sentGoal_` remember what went out last, and onRepetition() compares against
 * them. The indicator menu and labels travel apart from the chart, through the cached view().
 */
#include "pages/training/repetition_chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/log.hpp"
#include "link/machine_messages.hpp"

namespace velmork {
namespace {

struct Indicator {
  std::string_view value;
  std::string_view unit;
  std::string_view inField;
  std::string_view outField;
  double top;
  bool power;  // the power goal applies
};

// A row's position is what `indicator_` stores and the order of the menu; `value` is also the tail
// of its text key.
constexpr std::array<Indicator, 5> indicators{{
    {"maxPower", "(W)", "maxPowerIn", "maxPowerOut", 100, true},
    {"maxSpeed", "(m/s)", "maxSpeedIn", "maxSpeedOut", 5, false},
    {"avgPower", "(W)", "avgPowerIn", "avgPowerOut", 100, true},
    {"avgSpeed", "(m/s)", "avgSpeedIn", "avgSpeedOut", 5, false},
    {"maxRfd", "(N/S)", "maxRfdIn", "maxRfdOut", 150, false},
}};

std::optional<std::size_t> indicatorIndex(std::string_view value) {
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    if (indicators[i].value == value) return i;
  }
  return std::nullopt;
}

// A bar's value; a summary without a usable number gets no bar.
double barValue(const Json& summary, std::string_view name) {
  // NaN still takes a place in the list, so later bars keep their repetition number and
  // onRepetition() can compare list sizes with the store.
  return readNumber(field(summary, name)).value_or(std::nan(""));
}

// A goal as the member typed it: no trailing zeros, at most two decimals.
std::string goalText(double goal) {
  char text[32];
  // The fixed two decimals guarantee a point that stops the trimming: "100.00" becomes "100." and
  // then "100", not "1"; "62.50" becomes "62.5".
  std::snprintf(text, sizeof text, "%.2f", goal);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

Json valuesJson(const std::vector<double>& values) {
  Json list = Json::array();
  for (double value : values) list.push_back(value);
  return list;
}

}  // namespace

RepetitionChart::RepetitionChart(ConsoleServices& services, LiveStore& store, ChartOut out, std::string firstIndicator)
    : services_(services), store_(store), out_(std::move(out)), goalInEffect_(GoalRecord{}.power) {
  if (const auto index = indicatorIndex(firstIndicator)) {
    indicator_ = *index;
  } else {
    log::warn("repetition chart: no indicator \"" + firstIndicator + "\"; starting on maxPower");
  }
  // Loads what the store already holds but sends nothing; the chart goes out with resend() or a
  // later change. The values are read first, because the categories and the window are computed
  // from their number.
  readSeries();
  growCategories();
  follow();
}

std::string_view RepetitionChart::indicator() const { return indicators[indicator_].value; }

std::optional<double> RepetitionChart::standardLine() const {
  // The goal is only hidden while a speed or RFD indicator is chosen; `powerGoal_` keeps it for
  // the switch back.
  if (!powerGoal_ || !indicators[indicator_].power) return std::nullopt;
  return powerGoal_;
}

bool RepetitionChart::goalMarker() const {
  const auto line = standardLine();
  // With no bar yet `tallest_` is 0, so any goal above zero counts as far and is shown as a
  // marker.
  return line && *line > farGoal * tallest_;
}

double RepetitionChart::axisTop() const {
  double top = indicators[indicator_].top;
  // A bar above the indicator's top would be cut at the top, and bars of 120 and 400 would look
  // alike: the top grows in steps of half the indicator's top until the tallest bar fits.
  if (tallest_ > top) {
    // With a top of 100 the step is 50: a bar of 120 gives 150 and one of 400 gives exactly 400.
    // With a top of 5, a bar of 6 gives 7.5.
    const double step = indicators[indicator_].top / 2;
    top = std::ceil(tallest_ / step) * step;
  }
  const auto line = standardLine();
  // A far goal does not stretch the axis, which would flatten the bars; a near one above the top
  // lifts it with some headroom.
  if (!line || goalMarker()) return top;
  return *line > top ? *line + goalHeadroom : top;
}

void RepetitionChart::readSeries() {
  const Indicator& chosen = indicators[indicator_];
  concentric_.clear();
  eccentric_.clear();
  tallest_ = 0;
  for (const Json& summary : store_.column().columnDataList()) {
    concentric_.push_back(barValue(summary, chosen.inField));
    eccentric_.push_back(barValue(summary, chosen.outField));
    noteTallest(concentric_.back());
    noteTallest(eccentric_.back());
  }
}

void RepetitionChart::noteTallest(double value) {
  // A missing bar is NaN and must not take part in the height the axis is scaled by.
  if (std::isfinite(value)) tallest_ = std::max(tallest_, value);
}

bool RepetitionChart::growCategories() {
  const auto stored = static_cast<int>(concentric_.size());
  // The axis grows but does not shrink, even when a rebuild finds fewer repetitions. The division
  // below rounds up: from 14 categories, 15 stored give 28 and 43 stored give 56.
  if (stored <= categories_) return false;
  // One block of 14 per outgrowing; more than one only when a page rebuilt a long set at once.
  categories_ += ((stored - categories_ + categoryStep - 1) / categoryStep) * categoryStep;
  return true;
}

bool RepetitionChart::follow() {
  // Keep the newest bar in sight; the member may scroll back on the page.
  const int newest = static_cast<int>(concentric_.size()) - 1;
  int start = windowStart_;
  // Past the right edge, the newest bar becomes the last visible one. The other branch serves a
  // list that got shorter; an empty list has `newest` at -1 and is held at 0.
  if (newest >= start + visibleCategories) {
    start = newest - visibleCategories + 1;
  } else if (newest < start) {
    start = std::max(0, newest - visibleCategories + 1);
  }
  // False tells onRepetition() to send no window, so the page is not told to move when the newest
  // bar already lies inside it.
  if (start == windowStart_) return false;
  windowStart_ = start;
  return true;
}

void RepetitionChart::onRepetition() {
  const auto& summaries = store_.column().columnDataList();
  // The new summary must be in the column before this is called. An unchanged count, a jump of two
  // or a removal all end in the rebuild; past this check the column has at least one entry, so
  // back() is valid.
  if (summaries.size() != concentric_.size() + 1) {
    // Not one newer than what is drawn (a summary the chart was not told about): draw it all.
    rebuild();
    return;
  }
  const Indicator& chosen = indicators[indicator_];
  const double in = barValue(summaries.back(), chosen.inField);
  const double out = barValue(summaries.back(), chosen.outField);
  concentric_.push_back(in);
  eccentric_.push_back(out);
  noteTallest(in);
  noteTallest(out);

  Json ops = Json::array();
  // The categories go out ahead of the bars, so the new pair has a place on the axis when it
  // arrives.
  if (growCategories()) ops.push_back({{"op", "option"}, {"option", categoriesOption()}});
  // A taller bar may raise the top, and with it the goal's marker, or bring a far goal near.
  if (const double top = axisTop(); top != sentTop_) {
    sentTop_ = top;
    ops.push_back({{"op", "option"}, {"option", {{"yAxis", {{"max", top}}}}}});
  }
  // goalOption() overwrites `sentTop_`, so it must run after the comparison above; run earlier, it
  // would make the tops equal and a raised top would not be sent.
  if (Json goal = goalOption(); goal["series"] != sentGoal_) {
    // Copied before the move on the next line empties it.
    sentGoal_ = goal["series"];
    ops.push_back({{"op", "option"}, {"option", {{"series", std::move(goal["series"])}}}});
  }
  // Series 0 is concentric and 1 eccentric, the order in which chartOption() lists them.
  ops.push_back({{"op", "bars"}, {"series", 0}, {"values", Json::array({in})}});
  ops.push_back({{"op", "bars"}, {"series", 1}, {"values", Json::array({out})}});
  if (follow()) ops.push_back({{"op", "option"}, {"option", windowOption()}});
  emit(std::move(ops));
}

void RepetitionChart::rebuild() {
  readSeries();
  growCategories();
  follow();
  emitRebuild();
}

void RepetitionChart::changeModeColumn(std::string_view value) {
  const auto index = indicatorIndex(value);
  if (!index) {
    log::warn("repetition chart: no indicator \"" + std::string(value) + "\"");
    return;
  }
  // Set before the rebuild, since readSeries() picks its fields, and axisTop() its scale, by this
  // index.
  indicator_ = *index;
  rebuild();
  viewChanged();
}

void RepetitionChart::setPowerGoal(std::optional<double> goal) {
  if (goal && !std::isfinite(*goal)) goal.reset();
  // A goal equal to the default the chart started with draws no line, as nobody chose it. The
  // first different goal sets `memberGoal_`, and nothing here clears it, so a later return to the
  // default value does draw the line.
  if (goal && (memberGoal_ || *goal != goalInEffect_)) memberGoal_ = true;
  if (goal) goalInEffect_ = *goal;
  // No goal, or one that is not finite, takes the line away but leaves `memberGoal_` and
  // `goalInEffect_` as they were.
  powerGoal_ = memberGoal_ ? goal : std::nullopt;
  Json option = goalOption();
  sentGoal_ = option["series"];
  emit(Json::array({{{"op", "option"}, {"option", std::move(option)}}}));
}

// Sends the lists as last read; the store is not read again, unlike in rebuild().
void RepetitionChart::resend() { emitRebuild(); }

Json RepetitionChart::categoriesOption() const {
  Json names = Json::array();
  for (int i = 1; i <= categories_; ++i) names.push_back(std::to_string(i));
  return Json{{"xAxis", {{"data", std::move(names)}}}};
}

Json RepetitionChart::windowOption() const {
  return Json{{"dataZoom", Json::array({{{"startValue", windowStart_},
                                          {"endValue", windowStart_ + visibleCategories - 1}}})}};
}

Json RepetitionChart::goalOption() const {
  const auto line = standardLine();
  Json markLine = {{"silent", true},
                   {"symbol", "none"},
                   {"animation", false},
                   {"label", {{"show", false}}},
                   {"lineStyle", {{"color", "#feb912"}, {"type", "solid"}, {"width", 2}}},
                   {"data", Json::array()}};
  // Recorded here although the method is const, so a caller must send this top or, like
  // onRepetition(), have dealt with it just before.
  sentTop_ = axisTop();
  if (line && goalMarker()) {
    // Far above the bars: the line rests on the top edge and says where the goal is.
    markLine["data"].push_back(
        {{"yAxis", sentTop_},
         {"label", {{"show", true},
                    {"position", "insideEndTop"},
                    {"color", "#feb912"},
                    {"fontSize", 24},
                    {"formatter", "\u2191 " + services_.texts.t("training.reachMark") + " " + goalText(*line)}}}});
  } else if (line) {
    // The page merges a mark into the one before it: a marker's label is switched off, not left out.
    markLine["data"].push_back({{"yAxis", *line}, {"label", {{"show", false}}}});
  }
  return Json{{"yAxis", {{"max", sentTop_}}}, {"series", Json::array({{{"markLine", std::move(markLine)}}})}};
}

Json RepetitionChart::chartOption() const {
  // The two bars of a pair stand 24 px apart: their values run upright from the bar's top, and
  // the page writes them short (it holds the formatter; a tap shows them in full).
  const Json label = {{"show", true},   {"position", "top"}, {"color", "#ffffff"}, {"fontSize", valueLabelSize},
                      {"rotate", 90},   {"align", "left"},   {"verticalAlign", "middle"}, {"distance", 6}};
  Json gradient = {{"type", "linear"},
                   {"x", 0},
                   {"y", 0},
                   {"x2", 0},
                   {"y2", 1},
                   {"colorStops", Json::array({{{"offset", 0}, {"color", "#ff7f41"}}, {{"offset", 1}, {"color", "#feb912"}}})}};
  Json concentric = {{"type", "bar"},
                     {"name", services_.texts.t("training.in")},
                     {"barWidth", 19},
                     {"barGap", "26.3%"},  // 5 of 19
                     {"itemStyle", {{"color", std::move(gradient)}, {"borderRadius", Json::array({10, 10, 0, 0})}}},
                     {"label", label},
                     {"data", valuesJson(concentric_)}};
  Json eccentric = {{"type", "bar"},
                    {"name", services_.texts.t("training.out")},
                    {"barWidth", 19},
                    {"barGap", "26.3%"},
                    {"itemStyle", {{"color", "#999999"}, {"borderRadius", Json::array({10, 10, 0, 0})}}},
                    {"label", label},
                    {"data", valuesJson(eccentric_)}};
  Json option = {{"animation", false},
                 {"backgroundColor", "transparent"},
                 {"grid", {{"left", 8}, {"right", 8}, {"top", labelRoom}, {"bottom", 8}, {"containLabel", true}}},
                 {"legend", {{"show", false}}},
                 {"tooltip", {{"show", false}}},
                 {"xAxis", {{"type", "category"},
                            {"axisLabel", {{"color", "#ffffff"}, {"fontSize", 13}, {"interval", 0}}},
                            {"axisLine", {{"lineStyle", {{"color", "#ffffff"}}}}},
                            {"axisTick", {{"show", false}}}}},
                 {"yAxis", {{"type", "value"}, {"min", 0}, {"show", false}}},
                 {"dataZoom", Json::array({{{"type", "inside"},
                                            {"xAxisIndex", 0},
                                            {"zoomLock", true},
                                            {"zoomOnMouseWheel", false},
                                            {"moveOnMouseMove", true},
                                            {"moveOnMouseWheel", true}}})},
                 {"series", Json::array({std::move(concentric), std::move(eccentric)})}};
  // The parts that change come from the same builders as the later updates, so a whole chart and
  // the increments after it agree.
  option["xAxis"]["data"] = std::move(categoriesOption()["xAxis"]["data"]);
  // update() merges the start and end into the entry and keeps its type and lock settings.
  option["dataZoom"][0].update(windowOption()["dataZoom"][0]);
  const Json goal = goalOption();
  // Together with the `sentTop_` set by goalOption(), this makes the whole chart the reference for
  // the next onRepetition().
  sentGoal_ = goal["series"];
  option["yAxis"]["max"] = goal["yAxis"]["max"];
  option["series"][0]["markLine"] = goal["series"][0]["markLine"];
  return option;
}

void RepetitionChart::emitRebuild() {
  emit(Json::array({{{"op", "reset"}}, {{"op", "option"}, {"option", chartOption()}}}));
}

void RepetitionChart::emit(Json ops) {
  // Without a receiver the operations are dropped, yet the sent values have already moved on; a
  // receiver has to start from a whole chart.
  if (out_) out_(chartName, std::move(ops));
}

const Json& RepetitionChart::view() const {
  // Language is checked here on each call; a change of indicator has to clear the cache through
  // viewChanged().
  if (!cachedView_.is_null() && cachedLocale_ == services_.texts.locale()) return cachedView_;
  const TextCatalogue& t = services_.texts;
  auto labelOf = [&](const Indicator& entry) {
    return t.t("indicator." + std::string(entry.value)) + std::string(entry.unit);
  };
  Json list = Json::array();
  for (const Indicator& entry : indicators) list.push_back({{"value", entry.value}, {"label", labelOf(entry)}});
  cachedView_ = Json{{"indicator", indicators[indicator_].value},
                     {"label", labelOf(indicators[indicator_])},
                     {"list", std::move(list)},
                     {"legend", {{"standardLine", t.t("training.reachMark")},
                                 {"con", t.t("training.in")},
                                 {"ecc", t.t("training.out")}}},
                     {"confirmText", t.t("commonDialog.confirmText")},
                     {"cancelText", t.t("commonDialog.cancelText")}};
  cachedLocale_ = std::string(t.locale());
  return cachedView_;
}

void RepetitionChart::viewChanged() {
  // Cleared before the notice, so a listener that asks for view() at once gets the new indicator.
  cachedView_ = nullptr;
  if (services_.changed) services_.changed();
}

}  // namespace velmork
