#include "core/link_watchdog.hpp"

#include <string>

#include "core/log.hpp"

namespace velmork {

void LinkWatchdog::start(LinkReconnect* link) {
  link_ = link;
  timer_.start(periodMs, [this] {
    const auto heart = lastMachineMessage_ ? lastMachineMessage_() : std::nullopt;
    if (!heart) return;  // no machine message yet: the link's own retry covers it
    const std::int64_t now = loop_.wallNow();
    if (now - *heart > silenceLimitMs) {
      log::debug("socketCheck nrconnect " + std::to_string(now));
      if (link_) link_->nrconnect();
    }
  });
}

}  // namespace velmork
