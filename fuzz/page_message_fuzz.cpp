// Page messages as a page (or anything that reached the bridge) could send them: the bridge's
// own parsing and commands, then the console's actions on the screens that are open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console_rig.hpp"
#include "core/view_protocol.hpp"
#include "host/bridge.hpp"

namespace {

struct PageRig {
  PageRig() {
    using namespace velmork;
    bridge.listen(std::string(view_events::ready), [this](const Json&) { console.app.pageReady(); });
    bridge.listen(std::string(view_events::action),
                  [this](const Json& event) { console.app.pageAction(field(event, "payload")); });
    bridge.listen(std::string(view_events::error),
                  [this](const Json& event) { console.app.pageError(field(event, "payload")); });
  }
  velmork::fuzzing::ConsoleRig console;
  velmork::Bridge bridge{"0.3.3"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static PageRig rig;
  rig.bridge.receive(std::string_view(reinterpret_cast<const char*>(data), size), [](const std::string&) {});
  rig.console.loop.runReady();
  // Past the tap guard, so that the next input's taps are not all refused.
  rig.console.loop.advance(1100);
  return 0;
}
