#pragma once
// When the console publishes: the pacing of rounds to the page, apart from what a round holds
// (ViewPublisher, ChartChannel), as a display scheduler is kept apart from what it draws.
//
// Publishing is paced by the page: a round goes as soon as the page has confirmed the previous
// one (`console:applied`), but no sooner than `gapMs` after it, so a slow page gets fewer,
// fuller rounds instead of a growing queue. A page that confirms nothing within
// `confirmWaitMs` is published to again all the same.
#include <cstdint>
#include <functional>

#include "core/async_scope.hpp"
#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

class PublishPacer {
 public:
  static constexpr std::int64_t gapMs = 8;
  // While the machine's messages come faster than `displayPaceFromHz` (until they drop below
  // `displayPaceUntilHz`), rounds go at a display's pace instead: one a display frame shows every
  // change a member can see, and closer rounds only cost CPU. At slower rates a frame reaches
  // the page within about a display frame, which the closer gap is there for.
  static constexpr std::int64_t displayGapMs = 16;
  static constexpr double displayPaceFromHz = 1000;
  static constexpr double displayPaceUntilHz = 800;
  static constexpr std::int64_t confirmWaitMs = 500;

  // `publish(round)` gives the page round `round` and says whether it gave anything; `rate`
  // tells how many machine messages a second come now; `roundEnd` follows each round that went.
  PublishPacer(Loop& loop, std::function<bool(std::uint64_t round)> publish, std::function<double()> rate,
               std::function<void()> roundEnd);

  // Something to publish: a round goes when the pace allows.
  void request();
  // The page has applied round `round` and those before it. False for a round never sent.
  [[nodiscard]] bool applied(std::uint64_t round);
  // A page (re)connected: it owes nothing for what the page before it was sent, and gets a round now.
  void pageReady();

 private:
  std::int64_t gap();
  void awaitConfirmation(std::int64_t delayMs);
  void publish();

  Loop& loop_;
  std::function<bool(std::uint64_t)> publish_;
  std::function<double()> rate_;
  std::function<void()> roundEnd_;
  bool scheduled_ = false;
  OneShotTimer timer_{loop_};
  std::int64_t lastPublish_ = -displayGapMs;
  bool displayPaced_ = false;
  // Publish rounds: the last one that sent anything, and the last the page confirmed. While they
  // differ the next publish waits (at most `confirmWaitMs`).
  std::uint64_t round_ = 0;
  std::uint64_t appliedRound_ = 0;
  bool wanted_ = false;
  std::int64_t confirmBy_ = 0;
  OneShotTimer confirmTimer_{loop_};
  bool pageSpoke_ = false;  // a page has said it is up (console:ready) since the console started
  // Last: a round posted for the next loop turn does nothing once the pacer has gone.
  AsyncScope scope_{loop_};
};

}  // namespace velmork
