// The training screen's cost per machine frame: a live sample (parse, link bookkeeping, store,
// controller, charts, view change queued) and a repetition summary early and late in a set.
// The view itself is built at most once per display frame and is not part of a frame's cost.
#include <benchmark/benchmark.h>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_outbox.hpp"
#include "cloud/scripted_http_client.hpp"
#include "core/console_services.hpp"
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "pages/training/training_controller.hpp"
#include "platform/fake/fake_platform.hpp"

namespace {

using namespace velmork;

struct NoToasts final : ToastSink {
  void showToast(std::string_view) override {}
};

Json param(double value) { return Json{{"defaultVal", value}, {"minVal", 0}, {"maxVal", 200}, {"step", 1}}; }

// The console's services, the link and one training screen with its real chart models.
struct Rig {
  Rig() {
    cache.setFitnessModeList(Json::array({Json{{"uniqueCode", "M03"}, {"code", 3}, {"name", "M03"},
                                               {"factor", {{"powerIn", param(30)}, {"powerOut", param(20)}}}}}));
    navigator.setFactory(routes::training, [this](const Route& route) {
      return std::make_unique<TrainingController>(
          services, TrainingParts{link, store, outbox, clipboard, sound, keepAwake, {}}, route);
    });
    navigator.setFactory(routes::home, [](const Route&) -> std::unique_ptr<ScreenController> { return nullptr; });
    transport.accept();
    navigator.redirectTo("pages/training/index?uniqueCode=M03&count=16&active=0");
  }
  ~Rig() { navigator.clear(); }

  ManualLoop loop;
  MemoryKeyValueStore keyValues;
  LocalState cache{keyValues, std::nullopt};
  TextCatalogue texts{cache};
  SettleTimer settle{loop};
  TapGuard tapGuard{loop};
  Navigator navigator;
  Toast toast{loop, [] {}};
  AppGlobal global;
  std::int64_t changes = 0;
  std::int64_t chartMessages = 0;
  ConsoleServices services{loop,   cache, texts,  settle, tapGuard, navigator, toast, global, [this] { ++changes; },
                           [this](std::uint64_t, std::string_view, Json) { ++chartMessages; },
                           [this](std::uint64_t) { ++changes; }};
  ScriptedHttpClient http{loop};
  NoToasts toasts;
  CloudClient cloud{loop, http, cache, toasts, "http://127.0.0.1:7500"};
  CloudOutbox outbox{loop, cloud, cache};
  LiveStore store;
  FakeMachineTransport transport{loop};
  MachineLink link{loop, transport, store, cache, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  FakeClipboard clipboard;
  FakeSound sound;
  FakeKeepAwake keepAwake;
};

std::string statusInfoFrame(std::int64_t index, std::int64_t countPlan) {
  return R"({"dataType":"StatusInfo","dataIndex":)" + std::to_string(index) +
         R"(,"data":{"rule":{"isIn":1,"isOut":0,"countPlan":)" + std::to_string(countPlan) +
         R"(,"realPos":812,"power":251.3,"speed":1.284,)"
         R"("pull":21.47,"pos":0.512,"coast":0.61,"energe":1520.37,"rfd":1432,"powerMax":312.8,"pullMax":23.12,)"
         R"("posMax":0.801,"speedMax":1.433,"rfdMax":2210,"energeMax":1520.37,"countPlanMax":7,"coastMax":2.35}}})";
}

std::string planInfoFrame(std::int64_t countPlan) {
  return R"({"dataType":"PlanInfo","data":{"rule":{"countPlan":)" + std::to_string(countPlan) +
         R"(,"maxPowerIn":"312.8","maxPowerOut":280.1,"avgPowerIn":201.5,"avgPowerOut":180.2,"maxSpeedIn":1.43,)"
         R"("maxSpeedOut":1.2,"avgSpeedIn":0.9,"avgSpeedOut":0.8,"maxRfdIn":2210,"maxRfdOut":1900}}})";
}

// Frames cycle through the three board phases (every third sample refreshes the board) and
// stay within one repetition, as a member's pull does.
void StatusInfoFrameOnTrainingScreen(benchmark::State& state) {
  auto previous = log::setSink([](log::Level, std::string_view) {});
  Rig rig;
  std::vector<std::string> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(statusInfoFrame(300 + i, 7));
  std::size_t next = 0;
  for (auto _ : state) {
    rig.transport.deliver(frames[next]);
    next = (next + 1) % frames.size();
    // The realtime store keeps every sample of the set; start each repetition afresh so the
    // measured frame is one of a set of believable length.
    if (rig.store.realtime().samplesOf(7) && rig.store.realtime().samplesOf(7)->size() > 4000) {
      state.PauseTiming();
      rig.store.mutateRealtime([](RealtimeModule& r) { r.clearRealtimeData(); });
      state.ResumeTiming();
    }
  }
  state.counters["changes"] = static_cast<double>(rig.changes);
  log::setSink(previous);
}
BENCHMARK(StatusInfoFrameOnTrainingScreen)->Repetitions(5)->ReportAggregatesOnly(true);

// One repetition summary when the set already holds `range(0)` repetitions.
void PlanInfoFrameAtRepetition(benchmark::State& state) {
  auto previous = log::setSink([](log::Level, std::string_view) {});
  const std::int64_t earlier = state.range(0) - 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>();
    for (std::int64_t i = 1; i <= earlier; ++i) rig->transport.deliver(planInfoFrame(i));
    const std::string frame = planInfoFrame(earlier + 1);
    state.ResumeTiming();
    rig->transport.deliver(frame);
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  log::setSink(previous);
}
// A fixed count of sets: building each set to its 300th repetition outside the timing costs far
// more than the frame measured, and an automatic count would run for many minutes.
BENCHMARK(PlanInfoFrameAtRepetition)->Arg(1)->Arg(300)->Iterations(300)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
