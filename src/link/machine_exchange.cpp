/*
 * Repeats a check message on a timer until the owner stops it, the start flag is found down or too
 * many checks go unanswered. Each tick fails, sends or stalls, in that order of testing, and the
 * public methods steer it through one counter and one stall flag.
 */
#include "link/machine_exchange.hpp"

#include "link/live_store.hpp"
#include "link/machine_link.hpp"

namespace velmork {

MachineExchange::MachineExchange(Loop& loop, MachineLink& link, const LiveStore& store)
    : link_(link), store_(store), timer_(loop) {}

MachineExchange::~MachineExchange() { end(); }

void MachineExchange::end() {
  stop();
  onFailed2_ = nullptr;
  onStalled_ = nullptr;
}

bool MachineExchange::begin(Json opening, Json check, std::function<void()> onFailed2,
                            std::function<void()> onStalled) {
  if (running() || stalled_) return false;
  check_ = std::move(check);
  onFailed2_ = std::move(onFailed2);
  onStalled_ = std::move(onStalled);
  unanswered_ = 0;
  timer_.start(checkPeriodMs, [this] { tick(); });
  link_.nsend(std::move(opening));
  return true;
}

void MachineExchange::answered() {
  unanswered_ = 0;
  // The machine has found its voice again: the wait goes on as at the beginning.
  if (!stalled_) return;
  stalled_ = false;
  timer_.start(checkPeriodMs, [this] { tick(); });
}

bool MachineExchange::retry() {
  if (!stalled_) return false;
  stalled_ = false;
  if (!store_.global().getSocketStartFlag()) {
    fail2();
    return true;
  }
  // The check sent below is already counted, so a silent machine stalls the exchange again at the
  // third tick, 24 s later.
  unanswered_ = 1;
  timer_.start(checkPeriodMs, [this] { tick(); });
  link_.nsend(check_);
  return true;
}

void MachineExchange::stop() {
  timer_.stop();
  stalled_ = false;
  unanswered_ = 0;
}

void MachineExchange::tick() {
  if (!store_.global().getSocketStartFlag()) {
    fail2();
    return;
  }
  // Checks go out 8, 16 and 24 s after the opening; the tick at 32 s finds the count at 3 and
  // stalls.
  if (unanswered_ < unansweredChecksLimit) {
    ++unanswered_;
    link_.nsend(check_);
    return;
  }
  timer_.stop();
  stalled_ = true;
  if (onStalled_) onStalled_();
}

void MachineExchange::fail2() {
  stop();
  // Moved out and cleared before the call, so a callback that begins a new exchange does not lose
  // its new callbacks here.
  if (auto failed2 = std::move(onFailed2_)) {
    onFailed2_ = nullptr;
    failed2();
  }
}

}  // namespace velmork
