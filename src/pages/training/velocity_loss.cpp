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

void VelocityLoss::lossOf(const std::optional<double>& newestSpeed) {
  loss_.reset();
  if (best_ <= 0 || !newestSpeed) return;
  // A newest repetition at the best (or, with a negative reading, above none) loses nothing.
  loss_ = std::max(0.0, (best_ - *newestSpeed) / best_ * 100);
}

void VelocityLoss::recompute(const std::vector<Json>& repetitions) {
  best_ = 0;
  for (const Json& repetition : repetitions) best_ = std::max(best_, speedOf(repetition).value_or(0));
  lossOf(repetitions.empty() ? std::nullopt : speedOf(repetitions.back()));
}

VelocityLoss::Verdict VelocityLoss::judge(const Json& newest) {
  if (!goal_) return Verdict::none;
  const auto speed = speedOf(newest);
  best_ = std::max(best_, speed.value_or(0));
  lossOf(speed);
  if (!loss_) return Verdict::none;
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
