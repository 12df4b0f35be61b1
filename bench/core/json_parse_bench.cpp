// Parsing a machine frame's text into the console's JSON: the console's own parser against
// nlohmann's, which it replaced on this path (the same value comes out of both).
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "core/json_reader.hpp"

namespace {

using velmork::Json;

// A live sample with its peaks, as the simulated machine sends it (about 430 bytes).
const std::string statusInfoFrame =
    R"({"dataType":"StatusInfo","dataIndex":123456,"data":{"rule":{"isIn":1,"isOut":0,"countPlan":7,"realPos":812,)"
    R"("power":251.3,"speed":1.284,"pull":21.47,"pos":0.512,"coast":0.61,"energe":1520.37,"rfd":1432,"powerMax":312.8,)"
    R"("pullMax":23.12,"posMax":0.801,"speedMax":1.433,"rfdMax":2210,"energeMax":1520.37,"countPlanMax":7,"coastMax":2.35},)"
    R"("rule2":{"isIn":1,"isOut":0,"countPlan":7,"realPos":812,"power":251.3,"speed":1.284,"pull":21.47}}})";

void ParseFrameWithTheConsolesReader(benchmark::State& state) {
  for (auto _ : state) {
    auto value = velmork::readJson(statusInfoFrame, 64);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * statusInfoFrame.size()));
}
BENCHMARK(ParseFrameWithTheConsolesReader)->Repetitions(5)->ReportAggregatesOnly(true);

void ParseFrameWithNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    Json value = Json::parse(statusInfoFrame.begin(), statusInfoFrame.end(), nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * statusInfoFrame.size()));
}
BENCHMARK(ParseFrameWithNlohmann)->Repetitions(5)->ReportAggregatesOnly(true);

void WriteFrame(benchmark::State& state) {
  const Json frame = *velmork::readJson(statusInfoFrame, 64);
  for (auto _ : state) {
    std::string text = velmork::toText(frame);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(WriteFrame)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
