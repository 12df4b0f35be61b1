#pragma once
// The rest between sets: a countdown that starts when a set's results are shown and runs on
// across screens (the results pop-up, then the home screen) until it runs out, with a beep and a
// notice at the end. It blocks nothing; a new set, or another person signing in, ends it quietly.
#include <cstdint>
#include <functional>
#include <optional>

#include "core/timer.hpp"
#include "core/json.hpp"

namespace velmork {

class LocalState;
class Sound;
class TextCatalogue;
class Toast;

struct RestTimerParts {
  Loop& loop;
  LocalState& state;
  TextCatalogue& texts;
  Toast& toast;
  Sound& sound;
  std::function<void()> changed;  // what the screens show has changed
};

class RestTimer {
 public:
  static constexpr std::int64_t tickMs = 1000;
  static constexpr double endVolume = 0.8;  // as loud as the target notice
  static constexpr std::int64_t endNoticeMs = 3000;

  explicit RestTimer(RestTimerParts parts);
  ~RestTimer();
  RestTimer(const RestTimer&) = delete;
  RestTimer& operator=(const RestTimer&) = delete;

  // A countdown of `seconds` from now, replacing one under way.
  void start(int seconds);
  // Ends the countdown without its cue.
  void stop();

  bool running() const { return deadline_.has_value(); }
  // Whole seconds left, rounded up; 0 when not running.
  int remainingSeconds() const;
  // {"show", "seconds", "text"}: "Rest 1:25".
  Json view() const;

 private:
  void tick();

  RestTimerParts parts_;
  std::optional<std::int64_t> deadline_;
  std::size_t sessionListener_ = 0;
  RepeatingTimer ticks_;
};

}  // namespace velmork
