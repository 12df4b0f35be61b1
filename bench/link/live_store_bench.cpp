// Filing live samples and drawing one repetition's curve pair.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <memory>
#include <vector>

#include "link/live_store.hpp"

namespace {

using namespace velmork;

// As the machine sends them: short decimals.
double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// A believable repetition: half concentric, half eccentric, moving a metre and back.
std::vector<LiveSample> repetition(std::int64_t countPlan, int samples) {
  std::vector<LiveSample> out;
  out.reserve(samples);
  for (int i = 0; i < samples; ++i) {
    const bool concentric = i < samples / 2;
    const double phase = static_cast<double>(i % (samples / 2)) / (samples / 2);
    LiveSample s;
    s.countPlan = countPlan;
    s.isIn = concentric ? 1 : 0;
    s.isOut = concentric ? 0 : 2;
    s.isInIsNumber = s.isOutIsNumber = true;
    const double speed = (concentric ? 1 : -1) * std::sin(phase * 3.14159) * 1.5;
    s.pos = rounded(concentric ? phase : 1 - phase, 3);
    s.coast = rounded(i * 0.02, 2);
    s.speed = rounded(speed, 3);
    s.power = rounded(speed * 300, 1);
    s.pull = rounded(20 + 5 * std::sin(phase * 3.14159), 2);
    s.realPos = std::round(s.pos * 1000);
    s.energe = rounded(i * 0.37, 2);
    s.rfd = std::round(2000 * std::cos(phase * 3.14159));
    out.push_back(s);
  }
  return out;
}

void AddRealtimeData(benchmark::State& state) {
  // A set of 30 repetitions of 400 samples, refiled from a clear store each round.
  std::vector<LiveSample> set;
  for (int rep = 1; rep <= 30; ++rep) {
    auto samples = repetition(rep, 400);
    set.insert(set.end(), samples.begin(), samples.end());
  }
  RealtimeModule realtime;
  for (auto _ : state) {
    realtime.clearRealtimeData();
    for (const auto& s : set) realtime.addRealtimeData(s);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(set.size()));
}
BENCHMARK(AddRealtimeData)->Unit(benchmark::kMillisecond);

void GetCurrentScatter(benchmark::State& state) {
  RealtimeModule realtime;
  for (const auto& s : repetition(1, 2000)) realtime.addRealtimeData(s);
  for (auto _ : state) benchmark::DoNotOptimize(realtime.getCurrentScatter(1, "pos", "power"));
}
BENCHMARK(GetCurrentScatter)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same curves from a finished (packed) repetition, as a tap on its bar reads them.
void GetFinishedScatter(benchmark::State& state) {
  RealtimeModule realtime;
  for (const auto& s : repetition(1, 2000)) realtime.addRealtimeData(s);
  realtime.addRealtimeData(repetition(2, 2).front());
  for (auto _ : state) benchmark::DoNotOptimize(realtime.getCurrentScatter(1, "pos", "power"));
}
BENCHMARK(GetFinishedScatter)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

std::size_t heapInUse() { return mallinfo2().uordblks; }

// Filing a repetition of 500 samples, and the first sample of the next (which packs it), into a
// store that already holds range(0) - 1 repetitions; and the heap the store holds per stored
// sample by then (its lists, packed columns and index), which a long set multiplies.
void FileRepetitionAt(benchmark::State& state) {
  constexpr int perRepetition = 500;
  const std::int64_t earlier = state.range(0) - 1;
  const std::size_t heapBefore = heapInUse();
  auto realtime = std::make_unique<RealtimeModule>();
  for (std::int64_t rep = 1; rep <= earlier; ++rep) {
    for (const auto& s : repetition(rep, perRepetition)) realtime->addRealtimeData(s);
  }
  const auto next = repetition(earlier + 1, perRepetition);
  const LiveSample after = repetition(earlier + 2, 2).front();
  realtime->addRealtimeData(next.front());  // packs the last earlier one
  if (earlier > 0) {
    state.counters["heapBytesPerSample"] =
        static_cast<double>(heapInUse() - heapBefore) / static_cast<double>(earlier * perRepetition);
  }
  realtime->deleteRealtimeData(realtime->countPlanList().size());
  for (auto _ : state) {
    for (const auto& s : next) realtime->addRealtimeData(s);
    realtime->addRealtimeData(after);
    // Both numbers leave the list, so the next round files them afresh.
    state.PauseTiming();
    realtime->deleteRealtimeData(realtime->countPlanList().size());
    realtime->deleteRealtimeData(realtime->countPlanList().size());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (perRepetition + 1));
}
BENCHMARK(FileRepetitionAt)->Arg(1)->Arg(300)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
