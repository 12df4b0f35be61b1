#pragma once
// The station's loudspeaker: alarms raise the output volume and beep. Implementations never
// block the console loop; a missing sound server is logged once and otherwise ignored.
namespace velmork {

class Sound {
 public:
  virtual ~Sound() = default;
  // Raises the output volume to `level` (0..1 of full scale) when it is lower; never lowers it.
  virtual void raiseVolumeTo(double level) = 0;
  // One short beep.
  virtual void beep() = 0;
};

}  // namespace velmork
