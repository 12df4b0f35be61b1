#pragma once
// The start and end exchanges share one shape: send the opening message, then every 8000 ms
// send the check message while the link's start flag holds, and give up as "failed2" at a
// tick where it does not. The screen reacts to the replies and stops the exchange.
//
// The exchange owns its check timer: it ends with the exchange. The screen that owns the
// exchange hands `onFailed2` through its own scope's guard, so a failure never reaches a screen
// that is going.
#include <functional>
#include <optional>

#include "core/async_scope.hpp"
#include "core/json.hpp"
#include "core/loop.hpp"

namespace velmork {

class LiveStore;
class MachineLink;

class MachineExchange {
 public:
  static constexpr std::int64_t checkPeriodMs = 8000;

  MachineExchange(Loop& loop, MachineLink& link, const LiveStore& store);
  ~MachineExchange();
  MachineExchange(const MachineExchange&) = delete;
  MachineExchange& operator=(const MachineExchange&) = delete;

  // Sends `opening` and starts the checks. `onFailed2` runs when a tick finds the start flag
  // down (the exchange has then stopped). False, sending nothing, while one is running.
  bool begin(Json opening, Json check, std::function<void()> onFailed2);
  // Stops the checks; harmless when none run.
  void stop();
  bool running() const { return timer_.has_value(); }
  // The owner is going: stop the checks and drop `onFailed2` (and what it holds).
  void end();

 private:
  void tick();

  MachineLink& link_;
  const LiveStore& store_;
  Json check_;
  std::function<void()> onFailed2_;
  std::optional<TimerId> timer_;
  AsyncScope scope_;
};

}  // namespace velmork
