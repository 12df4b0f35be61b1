// A durable local-state write (one SQLite transaction with a full sync) and the cached read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "core/local_state.hpp"
#include "core/sqlite_key_value_store.hpp"

namespace {

using namespace velmork;

// The process id in the name keeps two runs at the same time out of each other's folder. Google
// Benchmark may call a benchmark function several times in one process, so the name can recur, and
// the old folder is removed first.
std::filesystem::path freshFolder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ensurePrivateDirectory(dir);
  return dir;
}

void DurableWrite(benchmark::State& state) {
  const auto dir = freshFolder("velmork-bench-write");
  auto store = SqliteKeyValueStore::open(dir / "state.db");
  LocalState local(*store, std::nullopt);
  const Json plan = {{"planId", 17}, {"planName", "Legs"}, {"powerIn", 20}, {"powerOut", 25}, {"count", 16}};
  for (auto _ : state) local.setPlanInfo(plan);
  // Releases the store before its folder is deleted. `local` was built on `*store`, so nothing may
  // go through it after this line.
  store.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(DurableWrite)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void CachedRead(benchmark::State& state) {
  const auto dir = freshFolder("velmork-bench-read");
  auto store = SqliteKeyValueStore::open(dir / "state.db");
  LocalState local(*store, std::nullopt);
  // Filed before the loop, so the timed part is the read alone.
  local.setUserInfo({{"userId", 42}, {"nickName", "Ann"}});
  for (auto _ : state) benchmark::DoNotOptimize(local.getUserId());
  store.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(CachedRead)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
