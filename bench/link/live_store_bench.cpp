// Filing live samples and drawing one repetition's curve pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "link/live_store.hpp"

namespace {

using namespace velmork;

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
    s.pos = concentric ? phase : 1 - phase;
    s.coast = i * 0.02;
    s.speed = (concentric ? 1 : -1) * std::sin(phase * 3.14159) * 1.5;
    s.power = s.speed * 300;
    s.pull = 20 + 5 * std::sin(phase * 3.14159);
    s.realPos = s.pos * 1000;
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

}  // namespace

BENCHMARK_MAIN();
