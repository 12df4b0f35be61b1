#pragma once
// The velocity-loss stop: after each repetition summary, how much slower the repetition's mean
// concentric speed (`avgSpeedIn`) was than the set's fastest kept repetition so far, and what the
// member's goal makes of that. Fatigue shows first as lost bar speed, long before the count
// falls short, so a member who trains for speed ends the set there.
#include <optional>
#include <vector>

#include "core/json.hpp"

namespace velmork {

class VelocityLoss {
 public:
  // A repetition this close below the goal (in percentage points) earns the warning.
  static constexpr double warningPoints = 5;

  enum class Verdict { none, warning, reached };

  // Nothing: off (the goal dialog offers 10 to 50 %). Changing the goal mid-set judges the next repetition by the new one.
  void setGoal(std::optional<int> percent) { goal_ = percent; }
  const std::optional<int>& goal() const { return goal_; }

  // The newest repetition summary, just filed: its verdict. The best so far is kept as the set
  // goes, so a repetition costs the same at the three hundredth as at the first; with the goal
  // off nothing is judged at all.
  Verdict judge(const Json& newest);
  // After a deletion or a new goal: the best and the shown loss from the set's repetitions as
  // kept (deleted ones already gone), the newest last; no cue, no stop.
  void recompute(const std::vector<Json>& repetitions);

  // Percent of the best kept repetition's speed the newest one lost; nothing before a usable
  // pair (no repetition with a positive speed, or a newest one without its speed).
  const std::optional<double>& loss() const { return loss_; }
  // "VL 12 %", or empty text while there is no loss to show or the goal is off.
  std::string shownText() const;

 private:
  void lossOf(const std::optional<double>& newestSpeed);

  std::optional<int> goal_;
  double best_ = 0;  // the fastest kept repetition's mean CON speed; 0 before one with a speed
  std::optional<double> loss_;
};

}  // namespace velmork
