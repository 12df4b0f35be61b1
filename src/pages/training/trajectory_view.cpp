/*
 * Holds what the trajectory chart shows and sends it out as batches of chart operations. A new
 * repetition restarts the curves, later samples of it are appended from where `following_`
 * stopped, and other situations read the store again and send the whole chart. Taps, axis choices
 * and the comparison change the same curve state and end in `emitRebuild`. Two pairs must stay in
 * step: `following_->consumed` with the points held, and `liveLayoutSent_` with the layout last
 * sent, because appends and replacements address series 0 and 1. The labels from `view()` are
 * cached apart from the curves and dropped by `viewChanged`.
 */
#include "pages/training/trajectory_view.hpp"

#include <utility>

#include "core/log.hpp"

namespace velmork {
namespace {

// `value` serves three lookups: the sample field, the range in `rangeOf` and the text key
// "indicator." + value. A new choice needs all three.
struct AxisChoice {
  std::string_view value;
  std::string_view unit;
};

constexpr std::array<AxisChoice, 3> yChoices{{{"power", "(W)"}, {"speed", "(m/s)"}, {"pull", "(Kg)"}}};
constexpr std::array<AxisChoice, 2> xChoices{{{"pos", "(m)"}, {"coast", "(s)"}}};

// Null for a value not in the list, which is how the mode setters reject a choice. The pointer
// leads into the constant tables above, so it stays valid.
template <std::size_t N>
const AxisChoice* choiceOf(const std::array<AxisChoice, N>& choices, std::string_view value) {
  for (const AxisChoice& choice : choices) {
    if (choice.value == value) return &choice;
  }
  return nullptr;
}

// Power and speed take their lower end from the store; the other axes start at 0. "pos" has no
// test of its own: it is the fallthrough, so an axis missing here would silently get the position
// range.
TrajectoryView::Range rangeOf(const AxisEnds& axes, std::string_view axis) {
  if (axis == "power") return {axes.powerMin, axes.powerMax};
  if (axis == "speed") return {axes.speedMin, axes.speedMax};
  if (axis == "pull") return {0, axes.pullMax};
  if (axis == "coast") return {0, axes.coastMax};
  return {0, axes.posMax};
}

Json pointsJson(const TrajectoryView::Points& points) {
  Json list = Json::array();
  for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
  return list;
}

// Both ends are given explicitly, so the axis stays put while points are appended and moves only
// when a new range is sent.
Json axisOption(TrajectoryView::Range range) {
  const Json white = "#ffffff";
  return Json{{"type", "value"},
              {"min", range.min},
              {"max", range.max},
              {"axisLabel", {{"color", white}, {"fontSize", TrajectoryView::textSize}}},
              {"axisLine", {{"show", true}, {"lineStyle", {{"color", white}}}}},
              {"axisTick", {{"lineStyle", {{"color", white}}}}},
              {"splitLine", {{"show", false}}}};
}

}  // namespace

// The ranges are read at once so that `chartOption` has the store's limits even before the first
// sample.
TrajectoryView::TrajectoryView(ConsoleServices& services, LiveStore& store, ChartOut out, std::function<void()> moved)
    : services_(services), store_(store), out_(std::move(out)), moved_(moved ? std::move(moved) : services.changed) {
  rereadRanges();
}

// The comparison is made before the new ranges are stored, so a change is reported once. A caller
// that does not follow up with a whole rebuild has to pass the result on, or the page keeps the
// old limits.
bool TrajectoryView::rereadRanges() {
  const AxisEnds& axes = store_.realtime().axes();
  const Range x = rangeOf(axes, x_);
  const Range y = rangeOf(axes, y_);
  const bool changed = x != rangeX_ || y != rangeY_;
  rangeX_ = x;
  rangeY_ = y;
  return changed;
}

void TrajectoryView::onMovingSample(std::int64_t repetition, bool shown) {
  if (current_ != repetition) {
    // A new repetition starts new curves: empty while the view is hidden, its points so far
    // while it is shown.
    current_ = repetition;
    // Taken before `showLive` or the hidden branch clears the flag; the labels carry `comparing`,
    // so leaving a comparison has to refresh them too.
    const bool wasComparing = comparing_;
    const bool rangesChanged = rereadRanges();
    if (shown) {
      showLive(repetition);
    } else {
      comparing_ = false;
      comparison_ = nullptr;
      concentric_.clear();
      eccentric_.clear();
      // Starting at 0 consumed samples means the first sample that arrives while shown appends
      // everything filed meanwhile. With 30 samples filed out of sight and the 31st in view, the
      // loop below runs from 0 to 30.
      following_ = Following{repetition, 0};
    }
    // The page already draws the two live curves: their data is replaced (a whole rebuild lays
    // the chart out anew, which is what a page notices as a stall at each repetition's end).
    if (liveLayoutSent_) {
      emitCurves(rangesChanged);
    } else {
      // After a comparison the page holds one series per stored curve, so replacing series 0 and 1
      // would leave the others standing.
      emitRebuild();
    }
    if (wasComparing) viewChanged();
    return;
  }
  // `consumed` is left alone while hidden, so the samples missed here are caught up by the next
  // shown one.
  if (!shown) return;

  const auto samples = store_.realtime().samplesOf(repetition);
  const auto xField = sampleFieldByName(x_);
  const auto yField = sampleFieldByName(y_);
  const bool rangesChanged = rereadRanges();
  // Anything but the same live repetition grown by some samples is drawn again in full. A list
  // that shrank was replaced in the store (the number was deleted and came back).
  if (comparing_ || !following_ || following_->repetition != repetition || !samples ||
      samples->size() < following_->consumed || !xField || !yField) {
    // `following_` is empty after a tap on a bar, so the next shown sample of the live repetition
    // takes the chart back from the tapped one.
    const bool wasComparing = comparing_;
    showLive(repetition);
    emitRebuild();
    if (wasComparing) viewChanged();
    return;
  }

  Json concentricPoints = Json::array();
  Json eccentricPoints = Json::array();
  // Only samples not yet drawn are visited: with 40 consumed and 43 filed, indices 40, 41 and 42.
  // Each point goes both into the kept curve, for later rebuilds, and into the batch for the page.
  for (std::size_t i = following_->consumed; i < samples->size(); ++i) {
    const SamplePhase phase = samples->phase(i);
    if (phase == SamplePhase::none) continue;
    const std::array<double, 2> point{samples->value(i, *xField), samples->value(i, *yField)};
    if (phase == SamplePhase::concentric) {
      concentric_.push_back(point);
      concentricPoints.push_back(Json::array({point[0], point[1]}));
    } else {
      eccentric_.push_back(point);
      eccentricPoints.push_back(Json::array({point[0], point[1]}));
    }
  }
  // Counts samples, not points: those with phase `none` are consumed as well, so they are not
  // looked at again.
  following_->consumed = samples->size();

  Json ops = Json::array();
  // The ranges go first in the batch, so the new points are drawn against the limits that belong
  // to them.
  if (rangesChanged) ops.push_back(rangesOp());
  if (!concentricPoints.empty()) {
    ops.push_back({{"op", "append"}, {"series", 0}, {"points", std::move(concentricPoints)}});
  }
  if (!eccentricPoints.empty()) {
    ops.push_back({{"op", "append"}, {"series", 1}, {"points", std::move(eccentricPoints)}});
  }
  // Samples without a phase and with unchanged ranges leave the batch empty, and nothing is sent.
  if (!ops.empty()) emit(std::move(ops));
}

// Loads the repetition's points for the current axes and marks all its samples as consumed, so the
// next append starts after them. A repetition the store has no points for gives empty curves. It
// changes state only; sending is left to the caller.
void TrajectoryView::showLive(std::int64_t repetition) {
  comparing_ = false;
  comparison_ = nullptr;
  const auto pair = store_.realtime().getCurrentScatter(repetition, x_, y_);
  concentric_ = pair ? pair->concentric : Points{};
  eccentric_ = pair ? pair->eccentric : Points{};
  const auto samples = store_.realtime().samplesOf(repetition);
  following_ = Following{repetition, samples ? samples->size() : 0};
}

void TrajectoryView::showRepetition(int position) {
  // Tested before the cast, since -1 as `std::size_t` would become a huge index.
  if (position < 0) return;
  const auto pair = store_.realtime().getScatterByIndex(static_cast<std::size_t>(position), x_, y_);
  if (!pair) return;
  const bool wasComparing = comparing_;
  comparing_ = false;
  comparison_ = nullptr;
  concentric_ = pair->concentric;
  eccentric_ = pair->eccentric;
  // The curves no longer follow the live repetition; left set, the next sample would append its
  // points to the tapped one.
  following_.reset();
  rereadRanges();
  emitRebuild();
  if (wasComparing) viewChanged();
}

void TrajectoryView::changeModeX(std::string_view value) {
  if (!choiceOf(xChoices, value)) {
    log::warn("trajectory: no X axis \"" + std::string(value) + "\"");
    return;
  }
  x_ = std::string(value);
  axisChanged();
}

void TrajectoryView::changeModeY(std::string_view value) {
  if (!choiceOf(yChoices, value)) {
    log::warn("trajectory: no Y axis \"" + std::string(value) + "\"");
    return;
  }
  y_ = std::string(value);
  axisChanged();
}

// A new axis re-reads its range and redraws what is shown: the comparison, or the current repetition.
void TrajectoryView::axisChanged() {
  rereadRanges();
  if (comparing_) {
    rebuildComparison();
  } else if (current_) {
    // The kept points are pairs of the old axes' values, so they are read anew rather than
    // converted.
    showLive(*current_);
  }
  emitRebuild();
  viewChanged();
}

// Can end the comparison itself by clearing `comparing_`, so callers send the chart and refresh
// the labels only after it returns.
void TrajectoryView::rebuildComparison() {
  const std::string name = services_.texts.t("charts.allProcess");
  Json series = store_.realtime().scatterContrast(x_, y_, name, name);
  if (series.is_null()) {
    // Every repetition was deleted since: nothing left to compare.
    comparing_ = false;
    comparison_ = nullptr;
    concentric_.clear();
    eccentric_.clear();
    following_.reset();
    return;
  }
  // Every curve is "Process"; the tooltip says whose it is (the repetition's place, as its bar's
  // category shows it, and the phase): curves come CON, ECC for each stored repetition in order.
  const std::string pattern = services_.texts.t("charts.repetitionNumber");
  // Two curves per repetition: i = 4 gives 4 / 2 + 1 = 3 and an even index, so repetition 3,
  // concentric; i = 5 is its eccentric curve. A pattern without "{n}" is used unchanged.
  for (std::size_t i = 0; i < series.size(); ++i) {
    std::string number = pattern;
    if (const auto at = number.find("{n}"); at != std::string::npos) number.replace(at, 3, std::to_string(i / 2 + 1));
    series[i]["type"] = "line";
    series[i]["curve"] = number + " " + phaseText(i % 2 == 0);
  }
  comparison_ = std::move(series);
}

void TrajectoryView::scatterContrast() {
  if (store_.realtime().countPlanList().empty()) return;
  comparing_ = true;
  rebuildComparison();
  rereadRanges();
  emitRebuild();
  viewChanged();
}

// A freshly built chart has no series to append to, so the whole option is sent, whatever went out
// before.
void TrajectoryView::resend() {
  rereadRanges();
  emitRebuild();
}

// Both phases share the name; `curve` is what tells them apart.
Json TrajectoryView::seriesOf(const Points& points, bool concentric) const {
  Json series = concentric ? RealtimeModule::inObject() : RealtimeModule::outObject();
  series["type"] = "line";
  series["name"] = services_.texts.t("charts.allProcess");
  series["curve"] = phaseText(concentric);
  series["data"] = pointsJson(points);
  return series;
}

std::string TrajectoryView::phaseText(bool concentric) const {
  return services_.texts.t(concentric ? "training.in" : "training.out");
}

// The live series order is fixed, concentric at 0 and eccentric at 1, because `onMovingSample` and
// `emitCurves` address them by these numbers.
Json TrajectoryView::chartOption() const {
  Json series = Json::array();
  if (comparing_) {
    series = comparison_;
  } else {
    series.push_back(seriesOf(concentric_, true));
    series.push_back(seriesOf(eccentric_, false));
  }
  return Json{{"animation", false},
              {"backgroundColor", "transparent"},
              {"grid", {{"left", 16}, {"right", 24}, {"top", 16}, {"bottom", 8}, {"containLabel", true}}},
              {"legend", {{"show", false}}},
              // Kept inside the chart; the page writes it (one line per curve, as many as the
              // chart's height holds, nearest the finger first).
              {"tooltip", {{"trigger", "axis"},
                           {"confine", true},
                           {"backgroundColor", "rgba(24,24,24,0.92)"},
                           {"borderColor", "#ff7d43"},
                           {"textStyle", {{"color", "#ffffff"}, {"fontSize", textSize}}},
                           {"axisPointer", {{"type", "cross"},
                                            {"lineStyle", {{"color", "#ffffff"}}},
                                            {"crossStyle", {{"color", "#ffffff"}}},
                                            {"label", {{"backgroundColor", "#ff7d43"},
                                                       {"color", "#ffffff"},
                                                       {"fontSize", textSize},
                                                       {"padding", Json::array({6, 10})}}}}}}},
              {"xAxis", axisOption(rangeX_)},
              {"yAxis", axisOption(rangeY_)},
              {"series", std::move(series)}};
}

// Records which layout the page now has; a live one lets the next repetition go out through
// `emitCurves`.
void TrajectoryView::emitRebuild() {
  liveLayoutSent_ = !comparing_;
  emit(Json::array({{{"op", "reset"}}, {{"op", "option"}, {"option", chartOption()}}}));
}

Json TrajectoryView::rangesOp() const {
  return {{"op", "option"},
          {"option",
           {{"xAxis", {{"min", rangeX_.min}, {"max", rangeX_.max}}}, {"yAxis", {{"min", rangeY_.min}, {"max", rangeY_.max}}}}}};
}

// Valid only while `liveLayoutSent_` holds. The data is replaced even when empty, which wipes the
// previous repetition's curves.
void TrajectoryView::emitCurves(bool rangesChanged) {
  Json ops = Json::array();
  if (rangesChanged) ops.push_back(rangesOp());
  ops.push_back({{"op", "replace"}, {"series", 0}, {"data", pointsJson(concentric_)}});
  ops.push_back({{"op", "replace"}, {"series", 1}, {"data", pointsJson(eccentric_)}});
  emit(std::move(ops));
}

void TrajectoryView::emit(Json ops) {
  if (out_) out_(chartName, std::move(ops));
}

// The cache is rebuilt after `viewChanged`, and also when the language or the strength unit
// differs from the one it was built with, as those change without notice to this class. The
// reference is to the cached member, so its content changes with the next rebuild.
const Json& TrajectoryView::view() const {
  if (!cachedView_.is_null() && cachedLocale_ == services_.texts.locale() && cachedUnit_ == services_.global.powerUnit) {
    return cachedView_;
  }
  const TextCatalogue& t = services_.texts;
  // Strength is in the unit the machine was given.
  auto unitOf = [&](const AxisChoice& choice) {
    if (choice.value == "pull" && services_.global.powerUnit == "lb") return std::string("(lb)");
    return std::string(choice.unit);
  };
  auto list = [&](const auto& choices) {
    Json entries = Json::array();
    for (const AxisChoice& choice : choices) {
      entries.push_back({{"value", choice.value}, {"label", t.t("indicator." + std::string(choice.value)) + unitOf(choice)}});
    }
    return entries;
  };
  auto label = [&](const auto& choices, std::string_view value) {
    const AxisChoice* choice = choiceOf(choices, value);
    return t.t("indicator." + std::string(value)) + (choice ? unitOf(*choice) : std::string());
  };
  cachedView_ = Json{{"xValue", x_},
                     {"yValue", y_},
                     {"xLabel", label(xChoices, x_)},
                     {"yLabel", label(yChoices, y_)},
                     {"xList", list(xChoices)},
                     {"yList", list(yChoices)},
                     {"comparing", comparing_},
                     {"compareText", t.t("charts.trajectoryComparison")},
                     {"confirmText", t.t("commonDialog.confirmText")},
                     {"cancelText", t.t("commonDialog.cancelText")}};
  cachedLocale_ = std::string(t.locale());
  cachedUnit_ = services_.global.powerUnit;
  return cachedView_;
}

// The cache is dropped before the notice, so a listener that calls `view()` at once gets the new
// state. Plain appended samples do not come through here, as the labels do not depend on points.
void TrajectoryView::viewChanged() {
  cachedView_ = nullptr;
  if (moved_) moved_();
}

}  // namespace velmork
