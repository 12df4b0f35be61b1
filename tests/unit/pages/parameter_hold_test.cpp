#include "pages/training/parameter_hold.hpp"

#include <gtest/gtest.h>

#include "core/manual_loop.hpp"

namespace velmork {
namespace {

struct HoldRig {
  ManualLoop loop;
  std::vector<std::string> presses;
  bool refuse = false;
  ParameterHold hold{loop, [this](const std::string& name, int direction) {
                       if (refuse) return false;
                       presses.push_back(name + (direction > 0 ? "+" : "-"));
                       return true;
                     }};
};

TEST(ParameterHold, RepeatsWhileRenewedAndStopsWithItsOwnStopOnly) {
  HoldRig rig;
  rig.hold.start(7, "powerIn", 1);
  EXPECT_EQ(rig.presses.size(), 1u);  // the press itself, at once
  for (int i = 0; i < 8; ++i) {
    rig.loop.advance(250);
    rig.hold.renew(7);
  }
  EXPECT_EQ(rig.presses.size(), 9u);
  rig.hold.stop(6);  // a late stop of an earlier hold
  rig.hold.renew(6);
  rig.loop.advance(250);
  EXPECT_EQ(rig.presses.size(), 10u);
  rig.hold.stop(7);
  rig.loop.advance(5000);
  EXPECT_EQ(rig.presses.size(), 10u);
  EXPECT_FALSE(rig.hold.holding());
  rig.hold.renew(7);  // a renewal after the stop brings nothing back
  rig.loop.advance(5000);
  EXPECT_EQ(rig.presses.size(), 10u);
  EXPECT_EQ(rig.loop.pendingCount(), 0u);
}

TEST(ParameterHold, AHoldThePageStopsRenewingEndsWithinASecond) {
  HoldRig rig;
  rig.hold.start(1, "speedIn", -1);
  rig.loop.advance(ParameterHold::renewWithinMs);
  const std::size_t pressed = rig.presses.size();
  EXPECT_LE(pressed, 5u);
  EXPECT_FALSE(rig.hold.holding());
  rig.loop.advance(20000);
  EXPECT_EQ(rig.presses.size(), pressed);
  EXPECT_EQ(rig.loop.pendingCount(), 0u);
}

TEST(ParameterHold, ARefusedPressOrANewHoldEndsTheRunningOne) {
  HoldRig rig;
  rig.hold.start(1, "powerIn", 1);
  rig.hold.start(2, "powerOut", -1);  // a second finger: the first hold ends
  rig.loop.advance(250);
  rig.hold.renew(1);
  EXPECT_EQ(rig.presses, (std::vector<std::string>{"powerIn+", "powerOut-", "powerOut-"}));
  rig.refuse = true;  // at its limit, or covered
  rig.loop.advance(250);
  EXPECT_FALSE(rig.hold.holding());
  rig.hold.start(3, "powerIn", 1);  // refused at once: no hold
  EXPECT_FALSE(rig.hold.holding());
  EXPECT_EQ(rig.loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace velmork
