#pragma once
// The start and end exchanges share one shape: send the opening message, then every 8000 ms
// send the check message while the link's start flag holds, and give up as "failed2" at a
// tick where it does not. The screen reacts to the replies and stops the exchange.
//
// A machine that keeps the link up but never answers would hold the member behind the overlay
// for good, so the checks are counted: once three have gone unanswered the exchange stalls
// (no more checks) and tells its owner, who offers the member to retry or to give up. Any
// reply of the machine to the exchange (`answered`) starts the count afresh.
//
// The exchange owns its check timer: it ends with the exchange. The screen that owns the
// exchange hands its callbacks through its own scope's guard, so a failure never reaches a
// screen that is going.
#include <functional>

#include "core/json.hpp"
#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

class LiveStore;
class MachineLink;

class MachineExchange {
 public:
  static constexpr std::int64_t checkPeriodMs = 8000;
  static constexpr int unansweredChecksLimit = 3;

  MachineExchange(Loop& loop, MachineLink& link, const LiveStore& store);
  ~MachineExchange();
  MachineExchange(const MachineExchange&) = delete;
  MachineExchange& operator=(const MachineExchange&) = delete;

  // Sends `opening` and starts the checks. `onFailed2` runs when a tick finds the start flag
  // down (the exchange has then stopped); `onStalled` when a tick finds the last three checks
  // unanswered (the checks have then stopped, `stalled()` holds). False, sending nothing,
  // while one is running or stalled.
  bool begin(Json opening, Json check, std::function<void()> onFailed2, std::function<void()> onStalled = {});
  // The machine replied to this exchange: the unanswered checks are counted from zero again,
  // and a stalled exchange checks again. Nothing while the exchange is stopped.
  void answered();
  // After a stall: the check goes again at once and the wait starts over (three more checks).
  // With the start flag down it fails as "failed2" instead. False when not stalled.
  bool retry();
  // Stops the checks and forgets a stall; harmless when none run.
  void stop();
  bool running() const { return timer_.isRunning(); }
  bool stalled() const { return stalled_; }
  int unansweredChecks() const { return unanswered_; }
  // The owner is going: stop the checks and drop the callbacks (and what they hold).
  void end();

 private:
  void tick();
  void fail2();

  MachineLink& link_;
  const LiveStore& store_;
  Json check_;
  std::function<void()> onFailed2_;
  std::function<void()> onStalled_;
  int unanswered_ = 0;
  bool stalled_ = false;
  RepeatingTimer timer_;
};

}  // namespace velmork
