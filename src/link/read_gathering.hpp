#pragma once
// When machine frames come fast, the console reads them a few at a time instead of waking for
// each one: the socket is told to hold back until about `gatherMs` worth of frames has arrived
// (its receive low-water mark). On this class of machine a wake-up costs more CPU time than the
// frame it brings. This decides the mark from the frames' rate and size as they come; the
// transport applies it to the socket and runs the guard.
//
// The guard keeps a frame from waiting on frames that are not coming: when no message has come
// for `guardMs` while gathering, the mark goes back to one byte (the socket then hands over at
// once what it holds) and the rate is measured anew.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmork {

class ReadGathering {
 public:
  struct Settings {
    double fromHz = 1000;        // gathering starts at this rate of messages
    double untilHz = 800;        // and stops below this one (no flapping around one rate)
    std::int64_t gatherMs = 4;   // about this long of frames are read per wake-up
    std::int64_t windowMs = 50;  // rate and size are measured over windows this long
    std::int64_t guardMs = 10;   // the longest a frame waits once frames stop coming
    std::size_t maxBytes = 4096;
  };
  // The bytes a WebSocket frame carries besides its text (a 4-byte header for texts of 126 bytes
  // and more, which machine frames are).
  static constexpr std::size_t frameOverhead = 4;

  ReadGathering();
  explicit ReadGathering(Settings settings);

  // A message of `bytes` came at `nowMs`. Returns the socket's new low-water mark when it changes.
  std::optional<std::size_t> onMessage(std::int64_t nowMs, std::size_t bytes);
  // The guard's time came at `nowMs`. Returns 1 when frames stopped coming and the mark drops;
  // nothing when a message came since (re-arm the guard for `guardDue()`).
  std::optional<std::size_t> onGuard(std::int64_t nowMs);

  // The socket's low-water mark as last decided: 1 when not gathering.
  std::size_t lowWater() const { return lowWater_; }
  bool gathering() const { return lowWater_ > 1; }
  // When the guard must look next: `guardMs` after the last message.
  std::int64_t guardDue() const { return lastMessageMs_ + settings_.guardMs; }
  // The rate measured over the last whole window, in messages a second.
  double rateHz() const { return rateHz_; }
  const Settings& settings() const { return settings_; }

 private:
  std::size_t decide() const;
  std::optional<std::size_t> change(std::size_t mark);

  Settings settings_;
  std::size_t lowWater_ = 1;
  std::optional<std::int64_t> windowStartMs_;
  std::size_t windowMessages_ = 0;
  std::size_t windowBytes_ = 0;
  std::int64_t lastMessageMs_ = 0;
  double rateHz_ = 0;
  double meanBytes_ = 0;
};

}  // namespace velmork
