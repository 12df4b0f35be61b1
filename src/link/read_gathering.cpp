#include "link/read_gathering.hpp"

#include <algorithm>
#include <cmath>

namespace velmork {

ReadGathering::ReadGathering() : ReadGathering(Settings{}) {}

ReadGathering::ReadGathering(Settings settings) : settings_(settings) {}

std::optional<std::size_t> ReadGathering::onMessage(std::int64_t nowMs, std::size_t bytes) {
  lastMessageMs_ = nowMs;
  if (!windowStartMs_) windowStartMs_ = nowMs;
  ++windowMessages_;
  windowBytes_ += bytes + frameOverhead;
  const std::int64_t elapsed = nowMs - *windowStartMs_;
  if (elapsed < settings_.windowMs) return std::nullopt;
  rateHz_ = static_cast<double>(windowMessages_) * 1000.0 / static_cast<double>(elapsed);
  meanBytes_ = static_cast<double>(windowBytes_) / static_cast<double>(windowMessages_);
  windowStartMs_ = nowMs;
  windowMessages_ = 0;
  windowBytes_ = 0;
  return change(decide());
}

std::optional<std::size_t> ReadGathering::onGuard(std::int64_t nowMs) {
  if (!gathering() || nowMs < guardDue()) return std::nullopt;
  // Frames stopped or slowed right down: what the socket holds goes at once, and the rate is
  // measured again from the next message.
  windowStartMs_.reset();
  windowMessages_ = 0;
  windowBytes_ = 0;
  rateHz_ = 0;
  return change(1);
}

std::size_t ReadGathering::decide() const {
  const double threshold = gathering() ? settings_.untilHz : settings_.fromHz;
  if (rateHz_ < threshold) return 1;
  // Wake when about `gatherMs` of frames is there: half a frame short of it, so that frames a
  // little shorter than the mean do not keep the last one waiting for the next.
  const double frames = std::max(2.0, std::floor(rateHz_ * static_cast<double>(settings_.gatherMs) / 1000.0));
  const double mark = frames * meanBytes_ - meanBytes_ / 2;
  return std::clamp<std::size_t>(static_cast<std::size_t>(mark), 1, settings_.maxBytes);
}

std::optional<std::size_t> ReadGathering::change(std::size_t mark) {
  if (mark == lowWater_) return std::nullopt;
  lowWater_ = mark;
  return mark;
}

}  // namespace velmork
