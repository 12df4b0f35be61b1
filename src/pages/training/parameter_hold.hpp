#pragma once
// A held + or − of a parameter box. The console repeats the press itself while the page says
// the finger is still down: the page starts a hold, renews it while it lasts and stops it when
// the finger lifts. A hold the page stops renewing (a lost stop, a page that went away, a
// button that vanished under the finger) ends here within a second, so no force keeps climbing
// with nobody touching the machine.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/loop.hpp"
#include "core/timer.hpp"

namespace velmork {

class ParameterHold {
 public:
  static constexpr std::int64_t repeatMs = 250;
  static constexpr std::int64_t renewWithinMs = 1000;

  // One press of `name` in `direction`; false when it was not taken (the box is hidden or
  // covered, or the value is at its limit), which ends the hold.
  using Press = std::function<bool(const std::string& name, int direction)>;

  // `changed` runs when a hold begins or ends.
  ParameterHold(Loop& loop, Press press, std::function<void()> changed = {});
  ParameterHold(const ParameterHold&) = delete;
  ParameterHold& operator=(const ParameterHold&) = delete;

  // Presses once at once and then every repeatMs. `hold` is the page's number for this hold;
  // a hold already running ends first (one finger holds one button).
  void start(std::int64_t hold, const std::string& name, int direction);
  // The page still holds `hold`: it may go on for another renewWithinMs.
  void renew(std::int64_t hold);
  // The finger lifted. A stop or renewal of a hold that is not the running one changes nothing,
  // so a late message of an earlier hold cannot end or prolong a later one.
  void stop(std::int64_t hold);
  // Ends whatever hold runs: the screen was covered or the box hidden.
  void end();

  bool holding() const { return current_.has_value(); }

 private:
  struct Running {
    std::int64_t hold = 0;
    std::string name;
    int direction = 0;
  };
  void repeat();
  void expire();

  Press press_;
  std::function<void()> changed_;
  std::optional<Running> current_;
  RepeatingTimer repeat_;
  OneShotTimer deadline_;
};

}  // namespace velmork
