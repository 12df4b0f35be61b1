// Serving from the resource table, decompression included (there is no cache): the start page,
// the largest resource that is not the chart library, and the chart library.
#include <benchmark/benchmark.h>

#include <string>

#include "core/log.hpp"
#include "host/resource_server.hpp"

namespace velmork {
namespace {

// One scan serves both questions: an entry counts only if being a chart file matches the flag. The
// strict comparison keeps the first of equals, so sizes 10, 30, 30 give the second entry. Without
// a match the path stays empty.
std::string largest(bool chartLibrary) {
  std::string path;
  std::uint32_t size = 0;
  for (const ResourceEntry& entry : builtInResources().entries) {
    const bool isChart = entry.path.find("echarts") != std::string_view::npos;
    if (isChart == chartLibrary && entry.size > size) {
      size = entry.size;
      path = std::string(entry.path);
    }
  }
  return path;
}

void serve(benchmark::State& state, const std::string& path) {
  const ResourceServer server(builtInResources());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto result = server.serve(path);
    // std::get throws if the result holds anything but a served resource, so a path that cannot be
    // served ends the run instead of being timed as a quick answer.
    bytes = std::get<ServedResource>(result).body.size();
    benchmark::DoNotOptimize(result);
  }
  // The path is the same every round, so the last body's size stands for all: 100 rounds of 2,000
  // bytes count as 200,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(path + " (" + std::to_string(bytes) + " bytes)");
}

void BM_ServeStartPage(benchmark::State& state) { serve(state, "/"); }
void BM_ServeLargestOtherResource(benchmark::State& state) { serve(state, largest(false)); }
void BM_ServeChartLibrary(benchmark::State& state) { serve(state, largest(true)); }

BENCHMARK(BM_ServeStartPage)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ServeLargestOtherResource)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ServeChartLibrary)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace velmork

BENCHMARK_MAIN();
