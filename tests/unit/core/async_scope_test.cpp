/*
 * Checks that ending a scope silences the timers, posted work and guarded callbacks started
 * through it, while later work still runs. The manual loop's time moves only through advance, so
 * the tests can count exactly which callbacks ran.
 */
#include "core/async_scope.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/manual_loop.hpp"

namespace velmork {
namespace {

TEST(AsyncScope, EndingCancelsTimersAndSilencesGuardedCallbacks) {
  ManualLoop loop;
  int ran = 0;
  std::function<void()> lateReply;
  bool detached = false;
  {
    AsyncScope scope(loop);
    scope.timeout(100, [&] { ++ran; });
    scope.interval(50, [&] { ++ran; });
    scope.post([&] { ++ran; });
    lateReply = scope.guard([&] { ++ran; });
    scope.onEnd([&] { detached = true; });
    EXPECT_EQ(scope.pendingTimers(), 2u);
  }
  EXPECT_TRUE(detached);
  loop.advance(1000);
  // The guarded callback outlives its scope, so calling it here must do nothing.
  lateReply();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(AsyncScope, FiredTimersAreForgottenAndWorkGoesOnAfterEnd) {
  ManualLoop loop;
  AsyncScope scope(loop);
  int ran = 0;
  const TimerId once = scope.timeout(10, [&] { ++ran; });
  loop.advance(10);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(scope.pendingTimers(), 0u);
  EXPECT_FALSE(scope.cancel(once));

  auto before = scope.guard([&] { ran += 10; });
  scope.end();
  before();
  EXPECT_EQ(ran, 1);
  // A new generation of work runs normally.
  scope.guard([&] { ran += 100; })();
  scope.timeout(5, [&] { ++ran; });
  loop.advance(5);
  // 1 from the first timer, 100 from the new guard and 1 from the new timer; the 10 guarded before
  // end is missing.
  EXPECT_EQ(ran, 102);
}

TEST(AsyncScope, AGuardedCallbackMayEndItsOwnScope) {
  ManualLoop loop;
  auto scope = std::make_unique<AsyncScope>(loop);
  int ticks = 0;
  scope->interval(10, [&] {
    ++ticks;
    // Destroys the scope while its own interval callback is running; the remaining 90 ms must add
    // no tick.
    scope.reset();
  });
  loop.advance(100);
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace velmork
