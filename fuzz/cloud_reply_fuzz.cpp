// Cloud replies as a service (or anyone between) could send them: the request layer, the launch
// data, the login screen's code and polling replies, and the readers of the records in them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console_rig.hpp"
#include "link/machine_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmork;
  static fuzzing::ConsoleRig rig;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const HttpOutcome reply = HttpOutcome::reply(200, body);

  // Whatever the console is waiting for gets this reply: at start the launch data and the
  // login code, later the polls.
  for (int round = 0; round < 3; ++round) {
    while (rig.http.pendingCount() > 0 && rig.http.answerLatest(reply)) rig.loop.runReady();
    rig.loop.advance(1000);
  }
  if (const auto parsed = parseJson(body)) {
    const Json& payload = field(*parsed, "data");
    SettingsRecord::fromJson(field(payload, "settingInfo"));
    SettingsRecord::fromJson(payload);
    if (payload.is_array())
      for (const Json& row : payload) ResultRow::fromJson(row);
  }
  return 0;
}
