#pragma once
// The console's shared services on the manual loop, for screen controller tests: a real
// navigator with stand-in screens for the routes a test does not open itself, a scripted
// cloud, a fake machine connection and fake platform services.
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/cloud_outbox.hpp"
#include "cloud/scripted_http_client.hpp"
#include "cloud/toast_sink.hpp"
#include "core/console_services.hpp"
#include "core/manual_loop.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "platform/fake/fake_platform.hpp"

namespace velmork::testing {

class StandInScreen final : public ScreenController {
 public:
  Json view() const override { return Json::object(); }
};

struct RecordingToasts final : ToastSink {
  void showToast(std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

struct ScreenRig {
  ScreenRig() {
    for (std::string_view route : routes::all) {
      navigator.setFactory(route, [this](const Route& route) -> std::unique_ptr<ScreenController> {
        opened.push_back(buildRoute(route.path, Json(route.params)));
        return std::make_unique<StandInScreen>();
      });
    }
  }
  ~ScreenRig() { navigator.clear(); }
  std::string topRoute() const { return navigator.top() ? navigator.top()->route.path : ""; }

  ManualLoop loop;
  MemoryKeyValueStore keyValues;
  LocalState cache{keyValues, std::nullopt};
  TextCatalogue texts{cache};
  SettleTimer settle{loop};
  TapGuard tapGuard{loop};
  Navigator navigator;
  int changes = 0;
  Toast toast{loop, [this] { ++changes; }};
  AppGlobal global;
  // Chart operations as the screens sent them: {screen, chart, ops}.
  std::vector<Json> charts;
  ConsoleServices services{loop,   cache,  texts, settle, tapGuard, navigator, toast, global, [this] { ++changes; },
                           [this](std::uint64_t screen, std::string_view chart, Json ops) {
                             charts.push_back({{"screen", screen}, {"chart", chart}, {"ops", std::move(ops)}});
                           },
                           // A live change is a change too, for the tests that count them.
                           [this](std::uint64_t) {
                             ++changes;
                             ++liveChanges;
                           }};
  int liveChanges = 0;

  ScriptedHttpClient http{loop};
  RecordingToasts cloudToasts;
  CloudClient cloud{loop, http, cache, cloudToasts, "http://127.0.0.1:7500"};
  CloudApi api{cloud};
  CloudOutbox outbox{loop, cloud, cache};

  LiveStore store;
  FakeMachineTransport transport{loop};
  MachineLink link{loop, transport, store, cache, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  FakeClipboard clipboard;
  FakeSound sound;

  // Routes opened through the navigator, with their parameters in name order.
  std::vector<std::string> opened;
};

// The session token a cloud request carried.
inline std::string tokenOf(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (name == CloudClient::tokenHeader) return value;
  return "<absent>";
}

// The JSON body of a cloud reply.
inline HttpOutcome cloudReply(const Json& body) { return HttpOutcome::reply(200, toText(body)); }
inline HttpOutcome cloudData(const Json& data) { return cloudReply({{"success", true}, {"msg", ""}, {"data", data}}); }

}  // namespace velmork::testing
