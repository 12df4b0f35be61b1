#pragma once
// The console's peers as start-up and the link watchdog see them, as small interfaces: the
// wiring adapts the real `$Socket` and `$api` to them, tests use fakes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

// The part of `$Socket` the link watchdog uses.
class LinkReconnect {
 public:
  virtual ~LinkReconnect() = default;
  // Tear the connection down and build it again (`nrconnect`).
  virtual void nrconnect() = 0;
  // How fast the machine's messages come now, in messages a second: publishing paces itself
  // by it (PublishPacer::gap).
  virtual double messagesPerSecond() const { return 0; }
};

// `user.initData` (GET "/paid/init/data").
class LaunchDataSource {
 public:
  virtual ~LaunchDataSource() = default;
  // `done` receives the reply's `data` when its `success` is true, and nothing otherwise (no
  // network, or `success` false: the request layer has shown the service's `msg`).
  virtual void initData(std::function<void(std::optional<Json> data)> done) = 0;
};

// Error reporting of the console's uncaught errors.
class ErrorReporting {
 public:
  virtual ~ErrorReporting() = default;
  virtual void start() = 0;
  // An error the page forwarded ({message, source, line, stack}).
  virtual void reportPageError(const Json& error) = 0;
  // An error of the console's own (a screen action that threw, a screen that could not be
  // built). The caller has logged it already; reporting without a service may ignore it.
  virtual void reportError(std::string_view what) { (void)what; }
};

// `socketTime.heart` of the store's `global` module: arrival of the last machine message of any
// kind, in milliseconds since the epoch; nothing ("--") while none has arrived.
using LastMachineMessage = std::function<std::optional<std::int64_t>()>;

}  // namespace velmork
