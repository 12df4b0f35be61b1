#include "core/timer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/asio_loop.hpp"
#include "core/async_scope.hpp"
#include "core/manual_loop.hpp"

namespace velmork {
namespace {

TEST(OneShotTimer, FiresOnceAndStartReplacesTheRunningOne) {
  ManualLoop loop;
  OneShotTimer timer(loop);
  int first = 0, second = 0;
  EXPECT_FALSE(timer.isRunning());
  timer.start(100, [&] { ++first; });
  loop.advance(60);
  timer.start(100, [&] { ++second; });  // replaces: from now, with the new task
  loop.advance(60);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(timer.isRunning());
  loop.advance(40);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(timer.isRunning());
  loop.advance(1000);
  EXPECT_EQ(first + second, 1);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(OneShotTimer, StopRestartAndDestructionCancel) {
  ManualLoop loop;
  int ran = 0;
  {
    OneShotTimer timer(loop);
    timer.restart();  // never started: nothing to start again
    EXPECT_FALSE(timer.isRunning());
    timer.start(50, [&] { ++ran; });
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    loop.advance(100);
    EXPECT_EQ(ran, 0);
    timer.restart();  // the last delay and task, from now
    loop.advance(49);
    EXPECT_EQ(ran, 0);
    loop.advance(1);
    EXPECT_EQ(ran, 1);
    timer.restart();
    EXPECT_EQ(loop.pendingCount(), 1u);
  }
  EXPECT_EQ(loop.pendingCount(), 0u);
  loop.advance(1000);
  EXPECT_EQ(ran, 1);
}

TEST(OneShotTimer, ItsTaskMayStartItAgainOrDestroyIt) {
  ManualLoop loop;
  int ran = 0;
  OneShotTimer again(loop);
  std::function<void()> tick = [&] {
    EXPECT_FALSE(again.isRunning());  // fired: not running inside its own task
    if (++ran < 3) again.start(10, tick);
  };
  again.start(10, tick);
  loop.advance(100);
  EXPECT_EQ(ran, 3);

  // The task owns what it captures although its timer is gone while it runs.
  auto owned = std::make_unique<OneShotTimer>(loop);
  auto witness = std::make_shared<int>(7);
  int seen = 0;
  owned->start(5, [&, witness] {
    owned.reset();
    seen = *witness;
  });
  loop.advance(5);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(seen, 7);
}

TEST(RepeatingTimer, TicksEveryPeriodUntilStoppedOrDestroyed) {
  ManualLoop loop;
  int ticks = 0;
  {
    RepeatingTimer timer(loop);
    timer.start(100, [&] { ++ticks; });
    loop.advance(350);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(timer.isRunning());
    timer.restart();  // the next tick a whole period from now
    loop.advance(99);
    EXPECT_EQ(ticks, 3);
    loop.advance(1);
    EXPECT_EQ(ticks, 4);
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    loop.advance(500);
    EXPECT_EQ(ticks, 4);
    timer.start(10, [&] {
      if (++ticks == 6) timer.stop();  // a tick may stop its own timer
    });
    loop.advance(100);
    EXPECT_EQ(ticks, 6);
    timer.start(10, [&] { ++ticks; });
  }
  loop.advance(100);
  EXPECT_EQ(ticks, 6);
  EXPECT_EQ(loop.pendingCount(), 0u);
}

#ifndef NDEBUG
TEST(SequenceCheckDeathTest, ALoopBoundObjectUsedOnAnotherThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManualLoop loop;
  OneShotTimer timer(loop);
  AsyncScope scope(loop);
  timer.start(10, [] {});  // the loop is this thread's from now on
  EXPECT_DEATH(std::thread([&] { timer.stop(); }).join(), "one-shot timer used on a thread that does not run its loop");
  EXPECT_DEATH(std::thread([&] { scope.post([] {}); }).join(), "async scope used on a thread");
  EXPECT_DEATH(std::thread([&] { loop.advance(10); }).join(), "manual loop used on a thread");
  timer.stop();
}
#endif

// The window's way: the console is built on the main thread, run on a thread of its own, and
// taken down on the main thread once that thread has ended. None of that is a misuse.
TEST(SequenceCheck, TheThreadThatRunsTheLoopTakesOverAndHandsBack) {
  AsioLoop loop;
  OneShotTimer timer(loop);
  RepeatingTimer ticker(loop);
  timer.start(60'000, [] {});  // built and started before the loop runs
  int ticks = 0;
  loop.post([&] {
    timer.stop();
    ticker.start(1, [&] {
      if (++ticks == 3) loop.stop();
    });
  });
  std::thread runner([&] { loop.run(); });
  runner.join();
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(ticker.isRunning());
  ticker.stop();
}

}  // namespace
}  // namespace velmork
