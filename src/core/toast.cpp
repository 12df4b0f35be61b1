#include "core/toast.hpp"

namespace velmork {

Toast::Toast(Loop& loop, std::function<void()> changed) : changed_(std::move(changed)), scope_(loop) {}

void Toast::show(std::string text) {
  if (timer_) scope_.cancel(*timer_);
  current_ = Shown{nextId_++, std::move(text)};
  timer_ = scope_.timeout(durationMs, [this] {
    timer_.reset();
    current_.reset();
    if (changed_) changed_();
  });
  if (changed_) changed_();
}

}  // namespace velmork
