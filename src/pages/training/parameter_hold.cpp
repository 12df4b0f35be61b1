/*
 * Runs one hold on two timers: one repeats the press, the other ends the hold unless renew()
 * restarts it. Both timers run while `current_` is set, and a running hold ends through end(),
 * whether by stop, refusal, expiry or a new start.
 */
#include "pages/training/parameter_hold.hpp"

#include "core/log.hpp"

namespace velmork {

ParameterHold::ParameterHold(Loop& loop, Press press, std::function<void()> changed)
    : press_(std::move(press)), changed_(std::move(changed)), repeat_(loop), deadline_(loop) {}

void ParameterHold::start(std::int64_t hold, const std::string& name, int direction) {
  end();
  // A refused first press leaves no hold, no timer and no notice of a beginning.
  if (!press_(name, direction)) return;
  current_ = Running{hold, name, direction};
  repeat_.start(repeatMs, [this] { repeat(); });
  deadline_.start(renewWithinMs, [this] { expire(); });
  if (changed_) changed_();
}

void ParameterHold::renew(std::int64_t hold) {
  if (!current_ || current_->hold != hold) return;
  deadline_.restart();
}

void ParameterHold::stop(std::int64_t hold) {
  if (current_ && current_->hold == hold) end();
}

void ParameterHold::end() {
  if (!current_) return;
  repeat_.stop();
  deadline_.stop();
  current_.reset();
  if (changed_) changed_();
}

void ParameterHold::repeat() {
  if (!current_) return;
  // The press may end the hold itself (through the screen), so the running record is copied.
  const std::string name = current_->name;
  const int direction = current_->direction;
  // If the press already ended the hold, this end() finds `current_` empty and gives no second
  // notice.
  if (!press_(name, direction)) end();
}

void ParameterHold::expire() {
  if (!current_) return;
  log::warn("training: the hold of " + current_->name + " was not renewed within " + std::to_string(renewWithinMs) +
            " ms; it ends here");
  end();
}

}  // namespace velmork
