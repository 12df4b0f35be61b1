// Machine frames as the controller could send them: the link's bookkeeping, the store and
// every reader a screen applies to a frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "link/machine_messages.hpp"

namespace {

using namespace velmork;

// Built once and kept across inputs, so link state and stored samples carry over from one frame to
// the next and a failure may depend on earlier inputs.
struct Rig {
  Rig() {
    log::setSink([](log::Level, std::string_view) {});
    link.onMsg([this](const Json& message, MachineLink&) { readAsAScreenWould(message); });
    transport.accept();
  }

  void readAsAScreenWould(const Json& message) {
    // Only a status that parses and reports movement is stored; a resting one is read and dropped.
    if (auto status = readStatusInfo(message)) {
      if (status->rule.moving()) {
        store.mutateRealtime([&](RealtimeModule& realtime) { realtime.addRealtimeData(status->rule); });
      }
    }
    // The parsed result serves only as a gate. The column store receives the raw rule object, so
    // it has to cope with field values the reader did not pass on.
    if (readPlanInfo(message)) {
      store.mutateColumn([&](ColumnModule& column) { column.addColumnData(field(field(message, "data"), "rule")); });
    }
    readDeviceStatus(message);
    readStartTrainingReply(message);
    readStopTrainingReply(message);
    readCloseTrainingReply(message);
    (void)toText(message);
  }

  ManualLoop loop;
  FakeMachineTransport transport{loop};
  LiveStore store;
  MemoryKeyValueStore keyValues;
  LocalState state{keyValues, std::nullopt};
  MachineLink link{loop, transport, store, state, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  int frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  // An earlier input may have left the connection closed. Manual time moves on by 5000 before
  // accepting again, so that this input has an open link to arrive on.
  if (!rig.transport.isOpen()) {
    rig.loop.advance(5000);
    rig.transport.accept();
  }
  rig.transport.deliver(std::string(reinterpret_cast<const char*>(data), size));
  rig.loop.runReady();
  // These queries run after every input, even one that stored nothing, so empty and partly filled
  // stores are covered too. Their results are ignored.
  rig.store.global().getSocketTimePlanInfo();
  rig.store.realtime().scatterContrast("pos", "pull", "in", "out");
  rig.store.column().getMaxPower();
  // One set at a time, as on the console.
  if (++rig.frames % 1000 == 0) {
    // Inputs 1000, 2000 and so on empty both stores, which bounds the memory and the query time of
    // a long run.
    rig.store.mutateRealtime([](RealtimeModule& realtime) { realtime.clearRealtimeData(); });
    rig.store.mutateColumn([](ColumnModule& column) { column.clearColumnData(); });
  }
  return 0;
}
