#include "pages/training/velocity_loss.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmork {
namespace {

std::optional<double> speedOf(const Json& repetition) {
  const auto speed = readNumber(field(repetition, "avgSpeedIn"));
  if (!speed || !std::isfinite(*speed)) return std::nullopt;
  return *speed;
}

}  // namespace

void VelocityLoss::recompute(const std::vector<Json>& repetitions) {
  loss_.reset();
  if (repetitions.empty()) return;
  double best = 0;
  for (const Json& repetition : repetitions) best = std::max(best, speedOf(repetition).value_or(0));
  const auto current = speedOf(repetitions.back());
  if (best <= 0 || !current) return;
  // A newest repetition at the best (or, with a negative reading, above none) loses nothing.
  loss_ = std::max(0.0, (best - *current) / best * 100);
}

VelocityLoss::Verdict VelocityLoss::judge(const std::vector<Json>& repetitions) {
  recompute(repetitions);
  if (!goal_ || !loss_) return Verdict::none;
  // Judged on the whole-percent figure the member sees, so "VL 20 %" with a goal of 20 stops.
  const double shown = std::round(*loss_);
  if (shown >= *goal_) return Verdict::reached;
  if (shown >= *goal_ - warningPoints) return Verdict::warning;
  return Verdict::none;
}

std::string VelocityLoss::shownText() const {
  if (!goal_ || !loss_) return {};
  return "VL " + std::to_string(static_cast<long long>(std::round(*loss_))) + " %";
}

}  // namespace velmork
