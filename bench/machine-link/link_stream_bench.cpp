// The link under a heavy stream over loopback: the simulator sends 2,000 frames per second for
// 30 s; the console must handle every frame, keep its loop on time and hold its memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "core/asio_loop.hpp"
#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/log.hpp"
#include "link/beast_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "link/machine_messages.hpp"
#include "sim_server.hpp"

namespace {

using namespace velmork;
using Clock = std::chrono::steady_clock;

// CPU time and voluntary context switches (wake-ups after waiting) of the calling thread, which
// runs the console loop here.
struct ThreadUse {
  double cpuSeconds = 0;
  long wakeUps = 0;
};
ThreadUse threadUse() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9, usage.ru_nvcsw};
}

double residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void StreamOverLoopback(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto seconds = std::chrono::seconds(state.range(1));
  auto previous = log::setSink([](log::Level level, std::string_view line) {
    if (level >= log::Level::warn) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });

  for (auto _ : state) {
    // The simulator on its own thread, as a separate program would be.
    AsioLoop simLoop;
    sim::MachineOptions options;
    options.rate = rate;
    sim::SimServer server(simLoop, options, 0, 0);
    std::string error;
    if (!server.start(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::thread simThread([&] { simLoop.run(); });

    AsioLoop loop;
    BeastMachineTransport transport(loop);
    LiveStore store;
    MemoryKeyValueStore keyValues;
    LocalState localState(keyValues, std::nullopt);
    MachineLink link(loop, transport, store, localState,
                     MachineLink::consoleOptions("ws://127.0.0.1:" + std::to_string(server.port()) + "/ipad"));
    std::uint64_t frames = 0, gaps = 0, plans = 0, messages = 0;
    std::int64_t lastIndex = -1;
    link.onMsg([&](const Json& message, MachineLink&) {
      ++messages;
      if (auto info = readStatusInfo(message)) {
        if (lastIndex >= 0 && info->dataIndex != lastIndex + 1) ++gaps;
        lastIndex = info->dataIndex;
        ++frames;
      } else if (dataTypeOf(message) == "PlanInfo") {
        ++plans;
      }
    });
    // A set runs, so the stream carries moving samples and a summary per repetition.
    ParameterRecord rule;
    rule.code = 2;
    rule.powerIn = 20;
    rule.powerOut = 20;
    link.nsend(machine::startTraining(rule, ParameterOrder::modeStart, 16, SettingsRecord{}));

    // Lateness of a 10 ms timer on the console loop.
    const auto periodMs = 10;
    double maxLagMs = 0;
    auto lastTick = Clock::now();
    std::int64_t ticks = 0;
    const auto tickStart = Clock::now();
    loop.interval(periodMs, [&] {
      ++ticks;
      const auto expected = tickStart + std::chrono::milliseconds(periodMs * ticks);
      const double lag = std::chrono::duration<double, std::milli>(Clock::now() - expected).count();
      maxLagMs = std::max(maxLagMs, lag);
      lastTick = Clock::now();
    });

    auto runFor = [&](Clock::duration duration) {
      const auto end = Clock::now() + duration;
      while (Clock::now() < end) loop.context().run_for(std::chrono::milliseconds(20));
    };
    runFor(std::chrono::seconds(2));  // connect and settle
    const double rssStart = residentKiB();
    const std::uint64_t framesAtStart = frames;
    maxLagMs = 0;
    const auto measuredFrom = Clock::now();
    const ThreadUse useStart = threadUse();
    runFor(seconds);
    const ThreadUse useEnd = threadUse();
    const double elapsed = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
    const double rssEnd = residentKiB();

    // Quiet the simulator, let what is on the wire arrive, then compare counts.
    std::promise<void> quiet;
    simLoop.post([&] {
      server.machine().control("silent", {{"seconds", "60"}});
      quiet.set_value();
    });
    quiet.get_future().wait();
    runFor(std::chrono::milliseconds(500));
    std::promise<Json> simState;
    simLoop.post([&] { simState.set_value(server.machine().control("state", {})); });
    const Json simulator = simState.get_future().get();

    std::promise<void> stopped;
    simLoop.post([&] {
      server.stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    simLoop.stop();
    simThread.join();

    state.counters["framesPerSecond"] = static_cast<double>(frames - framesAtStart) / elapsed;
    // The link's whole path per frame on the console's thread: waking, reading, parsing, filing.
    state.counters["loopCpuPerFrameUs"] =
        (useEnd.cpuSeconds - useStart.cpuSeconds) * 1e6 / static_cast<double>(frames - framesAtStart);
    state.counters["loopWakeUpsPerSecond"] = static_cast<double>(useEnd.wakeUps - useStart.wakeUps) / elapsed;
    state.counters["messagesHandled"] = static_cast<double>(messages);
    state.counters["messagesSentBySim"] = field(simulator, "framesSent").get<double>();
    state.counters["indexGaps"] = static_cast<double>(gaps);
    state.counters["repetitions"] = static_cast<double>(plans);
    state.counters["maxLoopLagMs"] = maxLagMs;
    state.counters["rssStartKiB"] = rssStart;
    state.counters["rssGrowthKiB"] = rssEnd - rssStart;
    state.counters["monitorEntries"] = static_cast<double>(link.monitorDataList().entries().size());
    state.counters["socketLogEntries"] = static_cast<double>(store.global().socketLog().size());
  }
  log::setSink(previous);
}
BENCHMARK(StreamOverLoopback)->Args({2000, 30})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
