/*
 * Checks a looped stack of mode cards: how each card is drawn by its distance from the front, and
 * how swipes change the front card. The static place() gives the geometry, and stackPosition()
 * turns a card's index into the distance it takes. The gesture tests call touchStart, touchMove
 * and touchEnd in that order, then read front().
 */
#include <gtest/gtest.h>

#include "pages/home/mode_carousel.hpp"

namespace velmork {
namespace {

// front() is an index into this array, not a mode number: index 2 is M05 and index 7 is M02.
Json eightModes() {
  Json modes = Json::array();
  for (const char* code : {"M01", "M03", "M05", "M07", "M08", "M06", "M04", "M02"}) modes.push_back({{"uniqueCode", code}});
  return modes;
}

TEST(ModeCarousel, StackGeometryOfEightCards) {
  struct Row {
    std::size_t k;
    double scale, shift;
    int z;
    double opacity;
    bool frame, button;
  };
  // Scale and opacity fall by 0.1 per step from the front, counted the shorter way round: k = 6 is
  // two steps away and gets 0.8. Shift is 9 per step on one side and -18 on the other, so k = 6
  // gets -36. The doubles are compared exactly, so rounding drift fails.
  const Row rows[] = {
      {0, 1, 0, 9999, 1, true, true},         {1, 0.9, 9, 9998, 0.9, false, false},
      {2, 0.8, 18, 9997, 0.8, false, false},  {3, 0.7, 27, 9996, 0.7, false, false},
      {4, 0.6, 36, 9995, 0.6, false, false},  {5, 0.7, -54, 9996, 0.7, false, false},
      {6, 0.8, -36, 9997, 0.8, false, false}, {7, 0.9, -18, 9998, 0.9, false, false},
  };
  for (const Row& row : rows) {
    const CardPlace place = ModeCarousel::place(row.k, 8);
    EXPECT_EQ(place.scale, row.scale) << row.k;
    EXPECT_EQ(place.shiftPercent, row.shift) << row.k;
    EXPECT_EQ(place.zIndex, row.z) << row.k;
    EXPECT_EQ(place.opacity, row.opacity) << row.k;
    EXPECT_EQ(place.frame, row.frame) << row.k;
    EXPECT_EQ(place.startButton, row.button) << row.k;
  }
}

TEST(ModeCarousel, OnlyTheFrontCardShowsTheStartButton) {
  ModeCarousel carousel(eightModes());
  carousel.next();
  carousel.next();
  int buttons = 0;
  for (std::size_t i = 0; i < carousel.size(); ++i) {
    if (ModeCarousel::place(carousel.stackPosition(i), carousel.size()).startButton) {
      ++buttons;
      EXPECT_EQ(i, 2u);
    }
  }
  EXPECT_EQ(buttons, 1);
}

TEST(ModeCarousel, SwipesTurnOneCardPerGestureAndWrap) {
  struct Move {
    double x, y;
  };
  struct Case {
    const char* what;
    std::size_t startFront;
    std::vector<Move> moves;  // after a touch start at (500, 1000)
    std::size_t expectedFront;
  };
  // Each move is measured from the previous touch point. From (620, 1010) to (621, 990) is 1
  // across and 20 up, so it turns; from the start it would be 121 across and 10 up.
  const Case cases[] = {
      {"up brings the next card", 0, {{500, 980}}, 1},
      {"down brings the previous card", 3, {{500, 1020}}, 2},
      {"up from the last wraps to the first", 7, {{500, 900}}, 0},
      {"down from the first wraps to the last", 0, {{500, 1100}}, 7},
      {"a long diagonal gesture turns once", 0, {{505, 950}, {510, 900}, {520, 800}, {530, 600}}, 1},
      {"horizontal-first moves change nothing until a vertical one", 0, {{560, 1005}, {620, 1010}, {621, 990}}, 1},
      {"purely horizontal gesture", 4, {{600, 1000}, {700, 1001}}, 4},
      {"equal steps are not vertical", 0, {{510, 990}}, 0},
  };
  for (const Case& c : cases) {
    ModeCarousel carousel(eightModes());
    for (std::size_t i = 0; i < c.startFront; ++i) carousel.next();
    carousel.touchStart(500, 1000, "M05");
    for (const Move& move : c.moves) carousel.touchMove(move.x, move.y);
    carousel.touchEnd();
    EXPECT_EQ(carousel.front(), c.expectedFront) << c.what;
  }
}

TEST(ModeCarousel, EmptyListHasNoFrontCardAndIgnoresSwipes) {
  ModeCarousel carousel(Json(""));
  // front() still answers 0 with no cards, so callers must test frontCard() for null before using
  // the index.
  EXPECT_EQ(carousel.frontCard(), nullptr);
  EXPECT_FALSE(carousel.touchStart(0, 0, "M01"));
  carousel.touchMove(0, -50);
  EXPECT_EQ(carousel.front(), 0u);
}

TEST(ModeCarousel, OnlyAGestureThatBeginsOnACardTurnsTheStack) {
  struct Case {
    const char* what;
    Json card;
    bool turns;
  };
  const Case cases[] = {
      {"on the front card", "M01", true},
      {"on a card further back", "M02", true},
      {"beside the stack", nullptr, false},
      {"on a card this stack does not hold", "M09", false},
      {"a code that is not text", 1, false},
      {"an empty code", "", false},
  };
  for (const Case& c : cases) {
    ModeCarousel carousel(eightModes());
    // A swipe begun on M02, at index 7, moves the front from 0 to 1; it does not bring the touched
    // card forward.
    EXPECT_EQ(carousel.touchStart(500, 1000, c.card), c.turns) << c.what;
    EXPECT_EQ(carousel.touchMove(500, 900), c.turns) << c.what;
    carousel.touchEnd();
    EXPECT_EQ(carousel.front(), c.turns ? 1u : 0u) << c.what;
  }

  // A touch beside the stack ends a gesture that was left open on a card.
  ModeCarousel carousel(eightModes());
  carousel.touchStart(500, 1000, "M01");
  carousel.touchStart(500, 1000, nullptr);
  carousel.touchMove(500, 900);
  EXPECT_EQ(carousel.front(), 0u);
}

}  // namespace
}  // namespace velmork
