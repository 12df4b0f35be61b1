#pragma once
// The console's peers as start-up sees them: the machine link (`$Socket` with the store's
// `socketTime.heart`), the cloud's launch data and error reporting, and the screens that need
// them. peers.cpp wires in the real ones that this build has.
#include <memory>

#include "components/app_update.hpp"
#include "core/console_peers.hpp"
#include "core/console_services.hpp"
#include "core/loop.hpp"
#include "main/config.hpp"
#include "platform/clipboard.hpp"
#include "platform/keep_awake.hpp"

namespace velmork {

class Peers {
 public:
  virtual ~Peers() = default;
  virtual LinkReconnect& createLink() = 0;
  virtual std::optional<std::int64_t> lastMachineMessage() = 0;
  virtual LaunchDataSource& launchData() = 0;
  virtual ErrorReporting& errorReporting() = 0;
  virtual void registerScreens(ConsoleServices& services) = 0;
};

class AsioLoop;
// `update`: the host's updater for the home screen's header (none: no update element).
std::unique_ptr<Peers> makePeers(AsioLoop& loop, LocalState& cache, const InstallationSettings& settings,
                                 Clipboard& clipboard, KeepAwake& keepAwake, UpdateHost* update = nullptr);

}  // namespace velmork
