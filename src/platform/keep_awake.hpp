#pragma once
// Keeps the display from sleeping while a set is trained.
namespace velmork {

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  virtual void setKeepScreenOn(bool on) = 0;
};

}  // namespace velmork
