#include "core/publish_pacer.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log.hpp"

namespace velmork {

PublishPacer::PublishPacer(Loop& loop, std::function<bool(std::uint64_t)> publish, std::function<double()> rate,
                           std::function<void()> roundEnd)
    : loop_(loop), publish_(std::move(publish)), rate_(std::move(rate)), roundEnd_(std::move(roundEnd)) {}

void PublishPacer::request() {
  if (scheduled_) return;
  if (appliedRound_ != round_) {
    // The page is still applying the last round: what moves meanwhile goes out together once it
    // has (or once waiting for it has lasted too long).
    wanted_ = true;
    return;
  }
  wanted_ = false;
  scheduled_ = true;
  auto run = [this] {
    if (!scheduled_) return;  // published already (a page that just came)
    scheduled_ = false;
    publish();
  };
  // Most rounds are due at once: the next loop turn takes them without arming a timer.
  const std::int64_t wait = std::max<std::int64_t>(0, lastPublish_ + gap() - loop_.now());
  if (wait == 0) scope_.post(run);
  else timer_.start(wait, run);
}

std::int64_t PublishPacer::gap() {
  const double rate = rate_ ? rate_() : 0;
  const bool paced = displayPaced_ ? rate >= displayPaceUntilHz : rate >= displayPaceFromHz;
  if (paced != displayPaced_) {
    displayPaced_ = paced;
    log::info(paced ? "publishing at a display's pace: the machine sends " + std::to_string(std::lround(rate)) +
                          " messages a second"
                    : std::string("publishing as soon as the page has applied a round again"));
  }
  return displayPaced_ ? displayGapMs : gapMs;
}

void PublishPacer::awaitConfirmation(std::int64_t delayMs) {
  // One timer at a time: it is not moved for every round, only looked at when it fires.
  confirmTimer_.start(delayMs, [this] {
    if (appliedRound_ == round_) return;
    if (const std::int64_t left = confirmBy_ - loop_.now(); left > 0) return awaitConfirmation(left);
    log::warn("the page has not confirmed publish " + std::to_string(round_) + " in " +
              std::to_string(confirmWaitMs) + " ms: publishing without waiting for it");
    appliedRound_ = round_;
    if (wanted_) request();
  });
}

void PublishPacer::publish() {
  lastPublish_ = loop_.now();
  if (!publish_(round_ + 1)) return;
  ++round_;
  if (roundEnd_) roundEnd_();
  // Before a page has said it is up, nothing will confirm: what went out is sent again whole
  // when it does.
  if (!pageSpoke_) {
    appliedRound_ = round_;
    return;
  }
  confirmBy_ = loop_.now() + confirmWaitMs;
  if (!confirmTimer_.isRunning()) awaitConfirmation(confirmWaitMs);
}

bool PublishPacer::applied(std::uint64_t round) {
  if (round > round_) return false;
  if (round <= appliedRound_) return true;  // an older confirmation arriving late
  appliedRound_ = round;
  if (appliedRound_ == round_ && wanted_) request();
  return true;
}

void PublishPacer::pageReady() {
  pageSpoke_ = true;
  appliedRound_ = round_;
  confirmTimer_.stop();
  timer_.stop();
  scheduled_ = false;
  publish();
}

}  // namespace velmork
