#pragma once
// The station's loudspeaker: alarms raise the output volume and beep; spoken cues say a short
// text. Implementations never block the console loop; a missing sound server (or speech
// program) is logged once and otherwise ignored. A beep always goes before speech, and speech
// not yet heard when a beep is asked for is dropped: an alarm is never late behind a count.
#include <string>
namespace velmork {

class Sound {
 public:
  virtual ~Sound() = default;
  // Raises the output volume to `level` (0..1 of full scale) when it is lower; never lowers it.
  virtual void raiseVolumeTo(double level) = 0;
  // One short beep.
  virtual void beep() = 0;
  // Says `text` in `language` ("zh" or "en"); a text not yet said is replaced by a newer one.
  virtual void speak(std::string text, std::string language) = 0;
};

}  // namespace velmork
