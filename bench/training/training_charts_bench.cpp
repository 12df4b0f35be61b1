// The training screen's per-frame work on its charts, and whether it stays the same however long
// the set: a live frame files its sample, grows the trajectory by its point and (every third
// frame) refreshes the board; a repetition adds one bar pair. Each case runs after 1 and after
// 300 finished repetitions; the two figures must stay within 1.5x of each other.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/console_services.hpp"
#include "core/key_value_store.hpp"
#include "core/manual_loop.hpp"
#include "link/live_store.hpp"
#include "pages/training/live_board.hpp"
#include "pages/training/repetition_chart.hpp"
#include "pages/training/trajectory_view.hpp"

namespace {

using namespace velmork;

constexpr int samplesPerRepetition = 400;

// The console's services with nothing behind them but a manual loop.
struct Rig {
  ManualLoop loop;
  MemoryKeyValueStore keyValues;
  LocalState cache{keyValues, std::nullopt};
  TextCatalogue texts{cache};
  SettleTimer settle{loop};
  TapGuard tapGuard{loop};
  Navigator navigator;
  Toast toast{loop, [] {}};
  AppGlobal global;
  std::size_t sentBytes = 0;
  ConsoleServices services{loop, cache, texts, settle, tapGuard, navigator, toast, global, [] {},
                           [](std::uint64_t, std::string_view, Json) {}, [](std::uint64_t) {}};
  LiveStore store;
  // What the bridge would do with the operations: write them out.
  ChartOut out = [this](std::string_view, Json ops) { sentBytes += toText(ops).size(); };
};

// The display record of one frame as the machine sends it: values and their peaks.
Json frameRecord(std::int64_t repetition, int i) {
  const bool concentric = i < samplesPerRepetition / 2;
  const double phase = static_cast<double>(i % (samplesPerRepetition / 2)) / (samplesPerRepetition / 2);
  const double speed = (concentric ? 1 : -1) * std::sin(phase * 3.14159) * 1.5;
  return Json{{"countPlan", repetition}, {"isIn", concentric ? 1 : 0}, {"isOut", concentric ? 0 : 2},
              {"pos", concentric ? phase : 1 - phase}, {"coast", i * 0.005}, {"speed", speed},
              {"power", speed * 300}, {"pull", 20 + 5 * std::sin(phase * 3.14159)}, {"rfd", 900.5},
              {"energe", 12.25 * static_cast<double>(repetition)}, {"powerMax", 450.25}, {"pullMax", 25.5},
              {"speedMax", 1.5}, {"posMax", 1}, {"rfdMax", 1200}, {"energeMax", 30}, {"coastMax", 2}};
}

Json summary(std::int64_t repetition) {
  const double n = static_cast<double>(repetition);
  return Json{{"countPlan", repetition}, {"maxPowerIn", 400 + n}, {"maxPowerOut", 300 + n}, {"maxSpeedIn", 1.5},
              {"maxSpeedOut", 1.2}, {"avgPowerIn", 200}, {"avgPowerOut", 150}, {"avgSpeedIn", 0.8},
              {"avgSpeedOut", 0.7}, {"maxRfdIn", 1200}, {"maxRfdOut", 900}};
}

// A set with `done` finished repetitions, its charts told about each.
struct TrainingSet {
  explicit TrainingSet(int done) {
    for (std::int64_t rep = 1; rep <= done; ++rep) {
      for (int i = 0; i < samplesPerRepetition; ++i) frame(rep, i);
      rig.store.mutateColumn([&](ColumnModule& column) { column.addColumnData(summary(rep)); });
      repetitions.onRepetition();
    }
  }
  // What the training screen does with one moving live frame while the trajectory is shown.
  void frame(std::int64_t rep, int i) {
    const Json record = frameRecord(rep, i);
    const auto sample = LiveSample::fromJson(record);
    rig.store.mutateRealtime([&](RealtimeModule& realtime) { realtime.addRealtimeData(*sample); });
    trajectory.onMovingSample(rep, true);
    if (i % 3 == 0) board.update(record);
  }

  Rig rig;
  LiveBoard board{rig.services, 400};
  TrajectoryView trajectory{rig.services, rig.store, rig.out};
  RepetitionChart repetitions{rig.services, rig.store, rig.out, "maxPower"};
};

// One live frame's chart work, in the repetition after `done` finished ones. The frames cycle
// through one repetition so the curve's length stays that of a real repetition.
void LiveFrame(benchmark::State& state) {
  const int done = static_cast<int>(state.range(0));
  TrainingSet set(done);
  set.rig.sentBytes = 0;
  std::int64_t rep = done + 1;
  int i = 0;
  for (auto _ : state) {
    set.frame(rep, i);
    if (++i == samplesPerRepetition) {
      state.PauseTiming();
      i = 0;
      // Start the same repetition's curve again without growing the set.
      set.rig.store.mutateRealtime([&](RealtimeModule& realtime) { realtime.deleteRealtimeData(realtime.countPlanList().size()); });
      ++rep;
      state.ResumeTiming();
    }
  }
  state.counters["bytes/frame"] =
      benchmark::Counter(static_cast<double>(set.rig.sentBytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(LiveFrame)->Arg(1)->Arg(300)->Unit(benchmark::kMicrosecond);

void BoardUpdate(benchmark::State& state) {
  Rig rig;
  LiveBoard board(rig.services, 16);
  const Json a = frameRecord(3, 10);
  const Json b = frameRecord(3, 11);
  bool flip = false;
  for (auto _ : state) {
    board.update((flip = !flip) ? a : b);
    benchmark::DoNotOptimize(board.view());
  }
}
BENCHMARK(BoardUpdate)->Unit(benchmark::kMicrosecond);

// Filing a repetition summary and drawing its bar pair, after `done` repetitions.
void RepetitionBars(benchmark::State& state) {
  const int done = static_cast<int>(state.range(0));
  Rig rig;
  RepetitionChart chart(rig.services, rig.store, rig.out, "maxPower");
  for (std::int64_t rep = 1; rep <= done; ++rep) {
    rig.store.mutateColumn([&](ColumnModule& column) { column.addColumnData(summary(rep)); });
    chart.onRepetition();
  }
  std::int64_t rep = done;
  for (auto _ : state) {
    rig.store.mutateColumn([&](ColumnModule& column) { column.addColumnData(summary(++rep)); });
    chart.onRepetition();
    state.PauseTiming();
    rig.store.mutateColumn([&](ColumnModule& column) { column.deleteColumnData(column.columnDataList().size()); });
    chart.rebuild();  // back to `done` bars, outside the measurement
    state.ResumeTiming();
  }
}
BENCHMARK(RepetitionBars)->Arg(1)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
