/*
 * Holds the current text and the timer that clears it, and calls back when a text appears or
 * expires.
 */
#include "core/toast.hpp"

namespace velmork {

Toast::Toast(Loop& loop, std::function<void()> changed) : changed_(std::move(changed)), timer_(loop), scope_(loop) {}

void Toast::show(std::string text, std::string icon, std::int64_t shownMs) {
  current_ = Shown{nextId_++, std::move(text), std::move(icon)};
  // Replaces a pending expiry, so an older toast's deadline cannot clear this one.
  timer_.start(shownMs, [this] {
    current_.reset();
    if (changed_) changed_();
  });
  if (changed_) changed_();
}

std::function<void(std::string, std::string)> Toast::later() {
  return scope_.guard([this](std::string text, std::string icon) { show(std::move(text), std::move(icon)); });
}

}  // namespace velmork
