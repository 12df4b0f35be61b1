#include "pages/training/parameter_hold.hpp"

#include "core/log.hpp"

namespace velmork {

ParameterHold::ParameterHold(Loop& loop, Press press, std::function<void()> changed)
    : press_(std::move(press)), changed_(std::move(changed)), scope_(loop) {}

void ParameterHold::start(std::int64_t hold, const std::string& name, int direction) {
  end();
  if (!press_(name, direction)) return;
  Running running{hold, name, direction, 0, 0};
  running.repeat = scope_.interval(repeatMs, [this] { repeat(); });
  running.deadline = scope_.timeout(renewWithinMs, [this] { expire(); });
  current_ = std::move(running);
  if (changed_) changed_();
}

void ParameterHold::renew(std::int64_t hold) {
  if (!current_ || current_->hold != hold) return;
  scope_.cancel(current_->deadline);
  current_->deadline = scope_.timeout(renewWithinMs, [this] { expire(); });
}

void ParameterHold::stop(std::int64_t hold) {
  if (current_ && current_->hold == hold) end();
}

void ParameterHold::end() {
  if (!current_) return;
  scope_.cancel(current_->repeat);
  scope_.cancel(current_->deadline);
  current_.reset();
  if (changed_) changed_();
}

void ParameterHold::repeat() {
  if (!current_) return;
  // The press may end the hold itself (through the screen), so the running record is copied.
  const std::string name = current_->name;
  const int direction = current_->direction;
  if (!press_(name, direction)) end();
}

void ParameterHold::expire() {
  if (!current_) return;
  log::warn("training: the hold of " + current_->name + " was not renewed within " + std::to_string(renewWithinMs) +
            " ms; it ends here");
  // The deadline timer has fired and is gone; only the repeat is left to cancel.
  current_->deadline = 0;
  end();
}

}  // namespace velmork
