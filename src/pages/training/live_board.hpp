#pragma once
// The board of the training screen: the power gauge on the left, a gauge on the right and six
// arcs. It rounds, pads and scales what the machine reports; the page only draws the numbers,
// captions and fills it is given. A field the display record lacks (or carries as something
// other than a number) leaves that gauge or arc showing its last value.
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "core/console_services.hpp"
#include "core/json.hpp"

namespace velmork {

// One gauge or arc: the indicator it shows and its scale. `fill` is the last drawn share of the
// scale, kept while the machine reports no peak.
struct BoardIndicator {
  std::string filed;
  std::string peakFiled;  // the display record's field of its peak: `filed` + "Max"
  std::string unit;
  double value = 0;
  std::optional<double> value2;
  double maxData = 0;
  double fill = 0;
};

class LiveBoard {
 public:
  static constexpr int arcCount = 6;

  // `moved` is told when what the board shows has moved (the console's change notice when not
  // given); the training screen reports it as a live change.
  LiveBoard(ConsoleServices& services, int targetCount, std::function<void()> moved = {});

  // A display record (every third live sample): values and peaks rounded to 2 decimals.
  void update(const Json& displayRecord);
  // The arc at `arcIndex` (0..5) and the right gauge trade their whole records.
  void arcbarTap(int arcIndex);
  // Scales follow the submitted goals; `countPlan` takes the goal's `count`.
  void applyGoals(const Json& goalForm);
  // The count arc's scale (the set's target count), wherever that record now sits.
  void setTargetCount(int targetCount);

  // {left, right, arcs:[...]}, each {filed, caption, number, fill}.
  const Json& view() const;

  const BoardIndicator& left() const { return left_; }
  const BoardIndicator& right() const { return right_; }
  const BoardIndicator& arc(int index) const { return arcs_.at(static_cast<std::size_t>(index)); }

  // The gauge's big number: |value| with one decimal, the integer part padded with zeros to the
  // integer digits of the scale (at most three), never cut.
  // From here on a gauge writes its number in exponent form.
  static constexpr double gaugeDigitsLimit = 1e6;
  static std::string gaugeNumber(double value, double maxData);
  // An arc's centre text: |value| as a plain number.
  static std::string arcNumber(double value);
  // |peak| / scale, rounded to 2 decimals, limited to 0..1.
  static double fillOf(double peak, double maxData);

 private:
  template <class Visit>
  void forEach(Visit&& visit);
  void refill(BoardIndicator& indicator);
  Json indicatorView(const BoardIndicator& indicator, bool gauge) const;
  void changed();
  void noteShown() const;
  // Places in the order forEach visits them: the left gauge, the right gauge, then the arcs.
  const BoardIndicator& indicatorAt(std::size_t place) const;

  ConsoleServices& services_;
  std::function<void()> moved_;
  BoardIndicator left_;
  BoardIndicator right_;
  std::array<BoardIndicator, arcCount> arcs_;
  // view() is asked for after every loop turn; it is rebuilt only after a change or a language switch.
  mutable Json cachedView_;
  mutable std::string cachedLocale_;
  mutable std::string cachedUnit_;  // the console unit the strength caption was written in
  // What each place's number shows (or shows once written), as the magnitude it is written
  // from: a value that moves only below the shown decimals is no change. `stale_` marks the
  // places whose number or fill the frames moved since the view was last asked for.
  mutable std::array<double, 2 + arcCount> shownMagnitude_{};
  mutable std::array<bool, 2 + arcCount> stale_{};
};

}  // namespace velmork
