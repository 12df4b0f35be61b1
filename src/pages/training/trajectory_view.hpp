#pragma once
// The trajectory view of the training screen: the curve pair (CON, ECC) of one repetition, or
// every stored repetition side by side ("Track Compare"), on two value axes whose ranges come
// from the realtime store. The chart's content lives here; the page is told by chart operations:
// while the member moves, the current curves grow by their new points only, and the whole chart
// is sent again only when what it shows is replaced (new repetition, tap on a bar, axis change,
// comparison, a page that asks for it).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console_services.hpp"
#include "core/json.hpp"
#include "link/live_store.hpp"
#include "pages/training/chart_out.hpp"

namespace velmork {

class TrajectoryView {
 public:
  static constexpr std::string_view chartName = "trajectory";
  // Axis ticks, the pointer's axis labels and the tooltip, in CSS pixels.
  static constexpr int textSize = 24;
  using Points = std::vector<std::array<double, 2>>;
  struct Range {
    double min = 0;
    double max = 0;
    bool operator==(const Range&) const = default;
  };

  // `moved` is told when the view's own members move (the console's change notice when not given).
  TrajectoryView(ConsoleServices& services, LiveStore& store, ChartOut out, std::function<void()> moved = {});

  // Every moving live sample, after it was filed in the store. A new repetition number empties
  // the curves; while the view is shown the sample's repetition replaces them.
  void onMovingSample(std::int64_t repetition, bool shown);
  // A tap on the bar at `position` (0-based) of the repetition chart shows that repetition.
  void showRepetition(int position);
  // A new axis choice ("pos"/"coast", "power"/"speed"/"pull"); anything else is ignored.
  void changeModeX(std::string_view value);
  void changeModeY(std::string_view value);
  // Every stored repetition at once, until the next moving sample.
  void scatterContrast();
  // The view came into sight, or the page (re)built its chart: send the whole chart.
  void onShown() { resend(); }
  void resend();

  // Axis labels and choice lists, button texts, whether comparing.
  const Json& view() const;
  // The whole chart as it should look now.
  Json chartOption() const;

  bool comparing() const { return comparing_; }
  const Points& concentric() const { return concentric_; }
  const Points& eccentric() const { return eccentric_; }
  std::string_view modeX() const { return x_; }
  std::string_view modeY() const { return y_; }
  Range rangeX() const { return rangeX_; }
  Range rangeY() const { return rangeY_; }

 private:
  // What the curves hold when they follow a live repetition: its points from its first
  // `consumed` samples.
  struct Following {
    std::int64_t repetition = 0;
    std::size_t consumed = 0;
  };

  bool rereadRanges();
  void showLive(std::int64_t repetition);
  void axisChanged();
  void rebuildComparison();
  void emitRebuild();
  // The two live curves' data, and the axes' ranges when they moved, into the layout sent last.
  void emitCurves(bool rangesChanged);
  Json rangesOp() const;
  void emit(Json ops);
  void viewChanged();
  Json seriesOf(const Points& points, bool concentric) const;
  std::string phaseText(bool concentric) const;

  ConsoleServices& services_;
  LiveStore& store_;
  ChartOut out_;
  std::function<void()> moved_;
  std::string x_ = "pos";
  std::string y_ = "power";
  Range rangeX_;
  Range rangeY_;
  std::optional<std::int64_t> current_;  // the screen's current repetition
  // The page was last sent the whole chart with the two live curves (not a comparison).
  bool liveLayoutSent_ = false;
  std::optional<Following> following_;
  Points concentric_;
  Points eccentric_;
  bool comparing_ = false;
  Json comparison_;  // the series shown while comparing
  mutable Json cachedView_;
  mutable std::string cachedLocale_;
  mutable std::string cachedUnit_;
};

}  // namespace velmork
