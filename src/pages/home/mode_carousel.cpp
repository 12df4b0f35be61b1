/*
 * Keeps a ring of mode cards, turns it by swipes and works out how each card is drawn. The card
 * list never moves: `front_` alone changes, and `stackPosition()` and `place()` derive the picture
 * from it.
 */
#include "pages/home/mode_carousel.hpp"

#include <cmath>

#include "core/numbers.hpp"

namespace velmork {

ModeCarousel::ModeCarousel(Json modeList) : cards_(modeList.is_array() ? std::move(modeList) : Json::array()) {}

// With 5 cards, position 2 lies below (scale 0.8, shift 18), while position 3 is two from the
// front the other way round (scale 0.8, shift -36).
CardPlace ModeCarousel::place(std::size_t k, std::size_t count) {
  CardPlace place;
  if (k == 0) {
    place.frame = true;
    place.startButton = true;
    return place;
  }
  const bool below = 2 * k <= count;  // k <= N/2
  const auto e = static_cast<int>(below ? k : count - k);
  place.scale = decimalSubtract(1, e / 10.0);
  place.shiftPercent = below ? 9.0 * e : -18.0 * e;
  place.zIndex = 9999 - e;
  place.opacity = decimalSubtract(1, e / 10.0);
  return place;
}

std::size_t ModeCarousel::stackPosition(std::size_t i) const {
  const std::size_t n = cards_.size();
  // Adding n first keeps the unsigned difference from wrapping: card 1 of 5 with front 3 gives (1
  // + 5 - 3) % 5 = 3.
  return n == 0 ? 0 : (i + n - front_ % n) % n;
}

void ModeCarousel::next() {
  if (!cards_.empty()) front_ = (front_ + 1) % cards_.size();
}

void ModeCarousel::previous() {
  if (!cards_.empty()) front_ = (front_ + cards_.size() - 1) % cards_.size();
}

bool ModeCarousel::hasCard(const Json& uniqueCode) const {
  if (!uniqueCode.is_string()) return false;
  for (const Json& card : cards_) {
    if (field(card, "uniqueCode") == uniqueCode) return true;
  }
  return false;
}

bool ModeCarousel::touchStart(double x, double y, const Json& card) {
  if (!hasCard(card)) {
    gesture_.reset();
    return false;
  }
  gesture_ = Gesture{x, y, false};
  return true;
}

bool ModeCarousel::touchMove(double x, double y) {
  if (!gesture_) return false;
  const double dx = x - gesture_->lastX;
  const double dy = y - gesture_->lastY;
  gesture_->lastX = x;
  gesture_->lastY = y;
  // Compares only the step since the last move, and turns once per gesture.
  if (gesture_->turned || !(std::fabs(dy) > std::fabs(dx))) return false;
  gesture_->turned = true;
  if (dy < 0) next();
  else previous();
  return true;
}

void ModeCarousel::touchEnd() { gesture_.reset(); }

}  // namespace velmork
