#include "components/rest_timer.hpp"

#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/text_catalogue.hpp"
#include "core/toast.hpp"
#include "platform/sound.hpp"

namespace velmork {

RestTimer::RestTimer(RestTimerParts parts) : parts_(std::move(parts)), ticks_(parts_.loop) {
  // The rest belongs to the person who trained: whoever signs in next starts without it.
  sessionListener_ = parts_.state.onSessionChange([this] { stop(); });
}

RestTimer::~RestTimer() {
  ticks_.stop();
  parts_.state.removeSessionListener(sessionListener_);
}

void RestTimer::start(int seconds) {
  deadline_ = parts_.loop.now() + static_cast<std::int64_t>(seconds) * 1000;
  // Ticks keep to the start, so the shown second changes on every tick and the last one ends it.
  ticks_.start(tickMs, [this] { tick(); });
  if (parts_.changed) parts_.changed();
}

void RestTimer::stop() {
  if (!running()) return;
  ticks_.stop();
  deadline_.reset();
  if (parts_.changed) parts_.changed();
}

int RestTimer::remainingSeconds() const {
  if (!deadline_) return 0;
  const std::int64_t left = *deadline_ - parts_.loop.now();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void RestTimer::tick() {
  if (remainingSeconds() > 0) {
    if (parts_.changed) parts_.changed();
    return;
  }
  stop();
  parts_.sound.raiseVolumeTo(endVolume);
  parts_.toast.show(parts_.texts.t("rest.over"), {}, endNoticeMs);
  parts_.sound.beep();
}

Json RestTimer::view() const {
  if (!running()) return Json{{"show", false}};
  const int seconds = remainingSeconds();
  std::string clock = std::to_string(seconds / 60) + ":";
  if (seconds % 60 < 10) clock += "0";
  clock += std::to_string(seconds % 60);
  return Json{{"show", true}, {"seconds", seconds}, {"text", parts_.texts.t("rest.label") + " " + clock}};
}

}  // namespace velmork
