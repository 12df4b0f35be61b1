#pragma once
// The stack of mode cards on the home screen. The front card is full size with a frame and the
// start button; the cards after it shrink downwards, the cards before it upwards. One vertical
// swipe turns the stack by one card: up brings the next card to the front, down the previous.
#include <cstddef>
#include <optional>
#include <vector>

#include "core/json.hpp"

namespace velmork {

struct CardPlace {
  double scale = 1;
  double shiftPercent = 0;  // of the card's own height; positive is down
  int zIndex = 9999;
  double opacity = 1;
  bool frame = false;
  bool startButton = false;
};

class ModeCarousel {
 public:
  // The cards are a copy of the mode list taken now; the first is in front.
  explicit ModeCarousel(Json modeList);

  // Where the card at stack position k (0 = front) of `count` cards is drawn.
  static CardPlace place(std::size_t k, std::size_t count);

  // One touch gesture. It counts only when it begins on one of the cards: `card` is the
  // `uniqueCode` of the card under the touch (anything else, also null, is not a card), so a
  // touch beside the stack or on something drawn over it never turns it. Returns whether a
  // gesture began; touchMove returns true when the move turned the stack.
  bool touchStart(double x, double y, const Json& card);
  bool touchMove(double x, double y);
  void touchEnd();

  void next();
  void previous();

  std::size_t front() const { return front_; }
  const Json& cards() const { return cards_; }
  std::size_t size() const { return cards_.size(); }
  const Json* frontCard() const { return cards_.empty() ? nullptr : &cards_[front_]; }
  bool hasCard(const Json& uniqueCode) const;
  // Stack position of the card at list index i.
  std::size_t stackPosition(std::size_t i) const;

 private:
  Json cards_;
  std::size_t front_ = 0;
  struct Gesture {
    double lastX = 0;
    double lastY = 0;
    bool turned = false;
  };
  std::optional<Gesture> gesture_;
};

}  // namespace velmork
