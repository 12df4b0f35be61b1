#include "core/toast.hpp"

namespace velmork {

Toast::Toast(Loop& loop, std::function<void()> changed) : loop_(loop), changed_(std::move(changed)) {}

Toast::~Toast() {
  if (timer_) loop_.cancel(*timer_);
}

void Toast::show(std::string text) {
  if (timer_) loop_.cancel(*timer_);
  current_ = Shown{nextId_++, std::move(text)};
  timer_ = loop_.timeout(durationMs, [this] {
    timer_.reset();
    current_.reset();
    if (changed_) changed_();
  });
  if (changed_) changed_();
}

}  // namespace velmork
