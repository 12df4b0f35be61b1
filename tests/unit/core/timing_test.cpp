/*
 * Exercises the loop with a hand-moved clock and the small timing helpers: the settle timer, the
 * retry backoff, the tap guard and the rate meter. Time passes only through advance, so a check
 * can stand one millisecond before a deadline and then exactly on it without waiting. The settle
 * timer and the tap guard take their time from such a loop, while the rate meter is handed the
 * time with each call and the backoff only returns waits. Handlers append to local vectors or
 * counters captured by reference, which therefore have to outlive the advance that runs them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "core/rate_meter.hpp"
#include "core/retry_backoff.hpp"
#include "core/settle_timer.hpp"
#include "core/tap_guard.hpp"

namespace velmork {
namespace {

TEST(ManualLoop, RunsDueTasksInDueOrderIncludingTasksScheduledByTasks) {
  ManualLoop loop;
  std::vector<std::string> ran;
  loop.timeout(300, [&] { ran.push_back("300"); });
  loop.timeout(100, [&] {
    ran.push_back("100");
    // The delay counts from the running task's own due time, 100 + 50 = 150, not from the 299 that
    // advance is heading for, so it still runs within the same call.
    loop.timeout(50, [&] { ran.push_back("150 (scheduled at 100)"); });
  });
  loop.timeout(100, [&] { ran.push_back("100 second"); });
  loop.advance(299);
  EXPECT_EQ(ran, (std::vector<std::string>{"100", "100 second", "150 (scheduled at 100)"}));
  // The clock ends at the full distance asked for, not at the time of the last task run.
  EXPECT_EQ(loop.now(), 299);
  loop.advance(1);
  EXPECT_EQ(ran.back(), "300");
}

TEST(ManualLoop, IntervalTicksWithoutDriftUntilCancelledEvenFromItsOwnTick) {
  ManualLoop loop;
  std::vector<std::int64_t> ticks;
  // Declared before the interval starts because the handler captures it by reference; the id is
  // only assigned once interval returns, well before the first tick.
  TimerId id = 0;
  id = loop.interval(5000, [&] {
    ticks.push_back(loop.now());
    if (ticks.size() == 3) loop.cancel(id);
  });
  // One advance with room for twelve ticks: now() inside a handler gives that tick's due time, and
  // the cancel in the third stops the rest.
  loop.advance(60000);
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{5000, 10000, 15000}));
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(ManualLoop, AThrowingHandlerIsReportedAndTheLoopKeepsRunning) {
  ManualLoop loop;
  std::vector<std::string> reported;
  std::vector<std::string> logged;
  // The log sink is global and this one refers to a local vector, so the old one is kept to be put
  // back.
  auto oldSink = log::setSink([&](log::Level, std::string_view line) { logged.emplace_back(line); });
  loop.setErrorSink([&](std::string_view what) { reported.emplace_back(what); });
  bool laterRan = false;
  loop.post([] { throw std::runtime_error("boom"); });
  loop.timeout(10, [&] { laterRan = true; });
  loop.advance(10);
  // Put back before the ASSERT below, which leaves the function on failure and would otherwise let
  // the global sink refer to a dead vector.
  log::setSink(std::move(oldSink));
  EXPECT_EQ(reported, (std::vector<std::string>{"boom"}));
  ASSERT_EQ(logged.size(), 1u);
  // The error sink gets the bare exception text, while the log line only has to contain it.
  EXPECT_NE(logged[0].find("boom"), std::string::npos);
  EXPECT_TRUE(laterRan);
}

TEST(SettleTimer, OnlyTheLastOfTwoActionsFromDifferentScreensRuns) {
  ManualLoop loop;
  SettleTimer settle(loop);
  std::vector<std::string> ran;
  settle.schedule([&] { ran.push_back("training: send parameters"); });
  loop.advance(400);
  // Replaces the first action and starts a wait of its own: due at 400 + 500 = 900. The next
  // advance reaches 899, past the 500 at which the first would have run.
  settle.schedule([&] { ran.push_back("settings: start point"); }, 500);
  loop.advance(499);
  EXPECT_TRUE(ran.empty());
  loop.advance(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"settings: start point"}));
  EXPECT_FALSE(settle.pending());
}

TEST(SettleTimer, UsesFiveHundredMillisecondsUnlessGivenAndRunsOnce) {
  ManualLoop loop;
  SettleTimer settle(loop);
  int runs = 0;
  settle.schedule([&] { ++runs; });
  loop.advance(499);
  EXPECT_EQ(runs, 0);
  loop.advance(1);
  EXPECT_EQ(runs, 1);
  settle.schedule([&] { ++runs; }, 1000);
  loop.advance(5000);
  EXPECT_EQ(runs, 2);
}

// The replaced action's own WhenReplaced decides its fate: cancel drops it, flush runs it at once,
// unless the new action carries the same kind, in which case the newer one supersedes it.
TEST(SettleTimer, APendingMachineMessageIsSentAtOnceWhenAnotherActionTakesTheSlot) {
  using WhenReplaced = SettleTimer::WhenReplaced;
  struct Case {
    const char* name;
    WhenReplaced first;
    const char* firstKind;
    const char* secondKind;
    std::vector<std::string> atReplacement;  // what ran when the second action was scheduled
  };
  const Case cases[] = {
      {"a plain action is cancelled", WhenReplaced::cancel, "", "", {}},
      {"a message is sent when another screen schedules", WhenReplaced::flush, "modifyPowerOrSpeed", "", {"first"}},
      {"a message is sent when another message schedules", WhenReplaced::flush, "modifyPowerOrSpeed", "startPoints",
       {"first"}},
      {"a newer message of its own burst supersedes it", WhenReplaced::flush, "modifyPowerOrSpeed",
       "modifyPowerOrSpeed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualLoop loop;
    SettleTimer settle(loop);
    std::vector<std::string> ran;
    settle.schedule([&] { ran.push_back("first"); }, 500, c.first, c.firstKind);
    loop.advance(300);
    // Always flush here, which has no effect on the outcome because nothing replaces this second
    // action; only the first one's choice is under test.
    settle.schedule([&] { ran.push_back("second"); }, 500, WhenReplaced::flush, c.secondKind);
    // Checked before the clock moves, so a flushed action must have run inside the schedule call
    // itself.
    EXPECT_EQ(ran, c.atReplacement);
    // Reaches 300 + 499 = 799, past the first action's original deadline of 500, so a cancelled or
    // flushed action that still had a live timer would show up here.
    loop.advance(499);
    EXPECT_EQ(ran, c.atReplacement);
    loop.advance(1);
    std::vector<std::string> all = c.atReplacement;
    all.push_back("second");
    EXPECT_EQ(ran, all);  // the later action keeps its own wait and runs once
    loop.advance(5000);
    EXPECT_EQ(ran, all);
    EXPECT_FALSE(settle.pending());
  }
}

TEST(SettleTimer, WhatAFlushedActionSchedulesLosesTheSlotToTheNewAction) {
  ManualLoop loop;
  SettleTimer settle(loop);
  std::vector<std::string> ran;
  settle.schedule(
      [&] {
        ran.push_back("flushed");
        settle.schedule([&] { ran.push_back("scheduled by the flushed one"); });
      },
      500, SettleTimer::WhenReplaced::flush, "message");
  // Flushing runs the first action inside this call, and that action schedules another one. The
  // new action must take the slot after that, or the nested one would displace it.
  settle.schedule([&] { ran.push_back("new"); }, 500);
  loop.advance(10'000);
  EXPECT_EQ(ran, (std::vector<std::string>{"flushed", "new"}));
  // The nested action must leave no timer behind, not merely stay silent.
  EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(RetryBackoff, WaitsOneSecondDoublingToThirtyAndStartsAgainAfterAReset) {
  RetryBackoff backoff;
  std::vector<std::int64_t> waits;
  // Eight calls pass the cap: after 16000 the doubling would give 32000, which is held at 30000
  // from then on.
  for (int i = 0; i < 8; ++i) waits.push_back(backoff.next());
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 1000);
}

TEST(TapGuard, ASecondTapWithinTheWindowIsDroppedEvenFromAnotherControl) {
  ManualLoop loop;
  TapGuard guard(loop);
  std::vector<std::string> ran;
  EXPECT_TRUE(guard.guard([&] { ran.push_back("visitor"); }, 1000));
  EXPECT_EQ(ran.size(), 1u);  // leading: at once
  loop.advance(999);
  // The gate belongs to the guard, not to the action, so a different action is refused too. It
  // closed at 0 for 1000 ms: still shut at 999, open at 1000.
  EXPECT_FALSE(guard.guard([&] { ran.push_back("refresh code"); }, 1000));
  loop.advance(1);
  EXPECT_TRUE(guard.guard([&] { ran.push_back("refresh code"); }, 1000));
  EXPECT_EQ(ran, (std::vector<std::string>{"visitor", "refresh code"}));
}

TEST(TapGuard, CountsEveryDroppedActionAndNothingElse) {
  ManualLoop loop;
  TapGuard guard(loop);
  // A zero window runs its action and leaves the gate open, so the call after it is accepted as
  // well.
  guard.guard([] {}, 0);
  guard.guard([] {}, 1000);
  EXPECT_EQ(guard.refused(), 0u);
  guard.guard([] {}, 1000);
  guard.guard([] {}, 0);
  guard.guard([] {}, 500, false);
  // The three refused are a leading, a zero-window and a trailing action; a trailing one is
  // dropped, not queued, when the gate is already closed.
  EXPECT_EQ(guard.refused(), 3u);
  loop.advance(1000);
  guard.guard([] {}, 1000);
  EXPECT_EQ(guard.refused(), 3u);
}

TEST(TapGuard, TrailingActionRunsWhenTheGateReopensAndBlocksMeanwhile) {
  ManualLoop loop;
  TapGuard guard(loop);
  std::vector<std::string> ran;
  // The false asks for the trailing form. The result says the action was accepted, not that it has
  // run.
  EXPECT_TRUE(guard.guard([&] { ran.push_back("trailing"); }, 500, false));
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(guard.guard([&] { ran.push_back("blocked"); }));
  loop.advance(500);
  EXPECT_EQ(ran, (std::vector<std::string>{"trailing"}));
  EXPECT_FALSE(guard.closed());
}

TEST(TapGuard, ZeroWindowIsDroppedWhileAnotherWindowIsOpenAndBlocksNothing) {
  ManualLoop loop;
  TapGuard guard(loop);
  int runs = 0;
  EXPECT_TRUE(guard.guard([&] { ++runs; }, 0));
  EXPECT_TRUE(guard.guard([&] { ++runs; }, 0));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(guard.closed());
  guard.guard([&] { ++runs; }, 500);
  EXPECT_FALSE(guard.guard([&] { ++runs; }, 0));
  // Two zero-window runs plus the leading one that closed the gate; the last call was dropped.
  EXPECT_EQ(runs, 3);
}

// The page shows the gate's state; it must hear every close and reopen, leading or trailing,
// and a zero window, which closes nothing, must not count.
TEST(TapGuard, TellsEachCloseAndReopenAndCountsTheWindows) {
  ManualLoop loop;
  std::vector<std::pair<bool, std::uint64_t>> told;  // closed, windows
  // The callback needs the guard that is still being constructed, so it goes through a pointer
  // filled in afterwards. Nothing may call it before that assignment.
  TapGuard* self = nullptr;
  TapGuard guard(loop, [&] { told.emplace_back(self->closed(), self->windows()); });
  self = &guard;
  guard.guard([] {}, 0);
  EXPECT_TRUE(told.empty());
  bool trailingSawOpen = false;
  guard.guard([] {}, 1000);
  loop.advance(1000);
  // The gate reopens before the trailing action runs, so that action sees it open.
  guard.guard([&] { trailingSawOpen = !guard.closed(); }, 500, false);
  EXPECT_FALSE(guard.guard([] {}, 1000));  // dropped: tells nothing
  loop.advance(500);
  EXPECT_TRUE(trailingSawOpen);
  // The window count goes up before the close is told, hence {true, 1}, and a reopen leaves it
  // unchanged.
  EXPECT_EQ(told, (std::vector<std::pair<bool, std::uint64_t>>{{true, 1}, {false, 1}, {true, 2}, {false, 2}}));
  EXPECT_EQ(guard.windows(), 2u);
}

TEST(TapGuard, AnActionThatTapsAgainIsItselfBlocked) {
  ManualLoop loop;
  TapGuard guard(loop);
  int inner = 0;
  // The gate closes before a leading action runs; otherwise the inner call would be accepted.
  guard.guard([&] { guard.guard([&] { ++inner; }); });
  EXPECT_EQ(inner, 0);
}

// Rates as the machine sends them: steadily, in pairs, in gathered bursts; nothing until a whole
// window is measured; nothing again once a window passes without an event.
TEST(RateMeter, MeasuresWholeWindowsAndForgetsAQuietSpell) {
  struct Row {
    const char* what;
    int everyMs;
    int eventsEach;
    double expected;
  };
  // The expected rate is events per step times steps per second: 8 every 4 ms gives 8 * 250 =
  // 2000. Events 50 ms apart, as far as a window is long, are expected to read as 0.
  const Row rows[] = {{"200 Hz", 5, 1, 200}, {"2000 Hz in pairs", 1, 2, 2000}, {"2000 Hz in bursts of 8", 4, 8, 2000},
                      {"20 Hz", 50, 1, 0}};
  for (const Row& row : rows) {
    RateMeter meter;  // 50 ms windows
    std::int64_t now = 1000;
    for (; now < 1040; now += row.everyMs)
      for (int i = 0; i < row.eventsEach; ++i) meter.count(now);
    EXPECT_EQ(meter.perSecond(now), 0) << row.what << ": no whole window yet";
    for (; now < 1300; now += row.everyMs)
      for (int i = 0; i < row.eventsEach; ++i) meter.count(now);
    // The loop has already stepped past the last event, so one step back asks at the time of that
    // event. For the 20 Hz row the tolerance is zero as well, so the reading must be exactly 0.
    EXPECT_NEAR(meter.perSecond(now - row.everyMs), row.expected, row.expected * 0.05) << row.what;
  }

  RateMeter meter;
  std::int64_t now = 0;
  for (; now < 200; ++now) meter.count(now), meter.count(now);
  EXPECT_NEAR(meter.perSecond(now), 2000, 100);
  // The last event was at 199 and this asks at 260, a gap longer than the 50 ms window.
  EXPECT_EQ(meter.perSecond(now + 60), 0);  // the stream stopped
  now += 60;
  for (int i = 0; i < 10; ++i, ++now) meter.count(now);
  // Only 10 ms have been counted since the pause. Mixing in the events from before it would give a
  // rate other than 0.
  EXPECT_EQ(meter.perSecond(now), 0);  // it resumed: measured afresh, not from before the pause
  for (; now < 400; ++now) meter.count(now);
  EXPECT_NEAR(meter.perSecond(now), 1000, 50);
}

}  // namespace
}  // namespace velmork
