/*
 * Runs one request-and-poll conversation over the link. The opening message goes out once, then a
 * repeating timer sends the check message or ends the exchange through the failure callback.
 */
#include "link/machine_exchange.hpp"

#include "link/live_store.hpp"
#include "link/machine_link.hpp"

namespace velmork {

MachineExchange::MachineExchange(Loop& loop, MachineLink& link, const LiveStore& store)
    : link_(link), store_(store), scope_(loop) {}

MachineExchange::~MachineExchange() { end(); }

void MachineExchange::end() {
  stop();
  onFailed2_ = nullptr;
  scope_.end();
}

bool MachineExchange::begin(Json opening, Json check, std::function<void()> onFailed2) {
  if (running()) return false;
  check_ = std::move(check);
  onFailed2_ = std::move(onFailed2);
  timer_ = scope_.interval(checkPeriodMs, [this] { tick(); });
  link_.nsend(std::move(opening));
  return true;
}

void MachineExchange::stop() {
  if (timer_) scope_.cancel(*timer_);
  timer_.reset();
}

void MachineExchange::tick() {
  if (store_.global().getSocketStartFlag()) {
    link_.nsend(check_);
    return;
  }
  stop();
  // The callback is moved out before it runs, so it may call `begin` again and install a new one.
  if (auto failed2 = std::move(onFailed2_)) {
    onFailed2_ = nullptr;
    failed2();
  }
}

}  // namespace velmork
