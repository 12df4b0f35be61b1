#pragma once
// The repetition chart at the bottom of the training screen: one bar pair (CON, ECC) per stored
// repetition summary for the chosen indicator, 16 categories at first and 14 more each time the
// repetitions outgrow them, 16 in sight with the newest kept in view. A repetition adds one bar
// pair; the series travel whole only when they are rebuilt (indicator change, deletion, a page
// that asks for the chart).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/console_services.hpp"
#include "core/json.hpp"
#include "link/live_store.hpp"
#include "pages/training/chart_out.hpp"

namespace velmork {

class RepetitionChart {
 public:
  static constexpr std::string_view chartName = "repetition";
  static constexpr int firstCategories = 16;
  static constexpr int categoryStep = 14;
  static constexpr int visibleCategories = 16;
  // The axis top sits this far above the standard line when the goal would be above the top.
  static constexpr double goalHeadroom = 20;
  // Values above the bars, and the room above the axis top for the tallest bar's (five digits upright).
  static constexpr int valueLabelSize = 24;
  static constexpr int labelRoom = 80;

  // `firstIndicator`: "maxPower", "maxSpeed", "avgPower", "avgSpeed" or "maxRfd" (anything else
  // starts on "maxPower").
  RepetitionChart(ConsoleServices& services, LiveStore& store, ChartOut out, std::string firstIndicator);

  // After a summary was added to the column store.
  void onRepetition();
  // After a deletion: both series from the store again; categories stay.
  void rebuild();
  // The member confirmed another indicator; an unknown value is ignored.
  void changeModeColumn(std::string_view value);
  // The power goal of a submitted goal form. The standard line shows a goal the member set: it
  // stays off while every submission keeps the goal in effect (a form submitted for its count
  // carries the default 6500 W, which no member pulls), and from the first submission that
  // changes it on, it follows each submitted goal. No goal (none submitted or unreadable) hides it.
  void setPowerGoal(std::optional<double> goal);
  // A goal more than this many times the tallest bar would flatten the bars: the axis stays
  // fitted to them and the goal is a labelled marker at the top edge instead.
  static constexpr double farGoal = 2;
  // The page (re)built its chart: send the whole chart.
  void resend();

  // Indicator label and choice list, legend and button texts.
  const Json& view() const;
  Json chartOption() const;

  std::string_view indicator() const;
  int categories() const { return categories_; }
  double axisTop() const;
  // The goal line's value while it is drawn (at that height, or as the marker at the top edge).
  std::optional<double> standardLine() const;
  // The goal is drawn as the marker at the top edge.
  bool goalMarker() const;
  const std::vector<double>& concentric() const { return concentric_; }
  const std::vector<double>& eccentric() const { return eccentric_; }
  // First and last category index in sight.
  int windowStart() const { return windowStart_; }

 private:
  void readSeries();
  void noteTallest(double value);
  bool growCategories();
  bool follow();
  Json categoriesOption() const;
  Json windowOption() const;
  Json goalOption() const;
  void emitRebuild();
  void emit(Json ops);
  void viewChanged();

  ConsoleServices& services_;
  LiveStore& store_;
  ChartOut out_;
  std::size_t indicator_ = 0;  // into the indicator table
  int categories_ = firstCategories;
  int windowStart_ = 0;
  std::optional<double> powerGoal_;
  // The power goal in effect on the machine (a set starts on the default goal record's).
  double goalInEffect_;
  bool memberGoal_ = false;
  // What the page's two series hold.
  std::vector<double> concentric_;
  std::vector<double> eccentric_;
  // The tallest finite bar of both, kept as bars come so a repetition costs the same at 300 as at 1.
  double tallest_ = 0;
  // The axis top and goal mark the page was last sent.
  mutable double sentTop_ = 0;
  mutable Json sentGoal_;
  mutable Json cachedView_;
  mutable std::string cachedLocale_;
};

}  // namespace velmork
