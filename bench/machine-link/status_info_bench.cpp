// Cost of one live-sample frame in the console: parse, link bookkeeping, dispatch to a
// listener that does nothing.
#include <benchmark/benchmark.h>

#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"

namespace {

using namespace velmork;

// A moving sample with its peaks, as the controller streams it (about 400 bytes).
std::string statusInfoFrame(std::int64_t index) {
  return R"({"dataType":"StatusInfo","dataIndex":)" + std::to_string(index) +
         R"(,"data":{"rule":{"isIn":1,"isOut":0,"countPlan":7,"realPos":812,"power":251.3,"speed":1.284,)"
         R"("pull":21.47,"pos":0.512,"coast":0.61,"energe":1520.37,"rfd":1432,"powerMax":312.8,"pullMax":23.12,)"
         R"("posMax":0.801,"speedMax":1.433,"rfdMax":2210,"energeMax":1520.37,"countPlanMax":7,"coastMax":2.35},)"
         R"("rule2":{"isIn":1,"isOut":0,"countPlan":7,"realPos":812,"power":251.3,"speed":1.284,"pull":21.47}}})";
}

void HandleStatusInfoFrame(benchmark::State& state) {
  // Log lines are swallowed while the frames are timed, so writing them does not count; the former
  // sink is put back at the end.
  auto previous = log::setSink([](log::Level, std::string_view) {});
  ManualLoop loop;
  FakeMachineTransport transport(loop);
  LiveStore store;
  MemoryKeyValueStore keyValues;
  LocalState localState(keyValues, std::nullopt);
  MachineLink link(loop, transport, store, localState, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad"));
  std::int64_t handled = 0;
  // Registered before the first frame is delivered, so that the count can be compared with the
  // number of iterations afterwards.
  link.onMsg([&](const Json&, MachineLink&) { ++handled; });
  transport.accept();

  // Built once, outside the timed loop. Every round therefore delivers identical text, with the
  // same dataIndex of 123456.
  const std::string frame = statusInfoFrame(123456);
  state.counters["frameBytes"] = static_cast<double>(frame.size());
  for (auto _ : state) {
    transport.deliver(frame);
  }
  // The loop object is never advanced here, so a frame must reach the listener within its deliver
  // call. One that was dropped or left waiting makes the counts differ and marks the run as
  // failed.
  if (handled != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("a frame was not handled");
  log::setSink(previous);
}
// Adds the slowest repetition to the usual aggregates: per-frame times of 4, 5, 9, 5 and 4 would
// give a max of 9. The list has one value per repetition, so it is not empty when max_element is
// dereferenced.
BENCHMARK(HandleStatusInfoFrame)->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics(
    "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace

BENCHMARK_MAIN();
