#pragma once
// Nobody is interrupted in a set by an update: the updater's question and its hand-off (which
// ends or restarts the console) wait while the training screen is shown, until home or login
// is shown again. Lives on the console loop; the screen moves come from the navigator.
#include <functional>
#include <string_view>
#include <vector>

namespace velmork {

class UpdateGate {
 public:
  // The screen now on top (its route).
  void shown(std::string_view route);
  // Runs `go` now when nobody trains, else once home or login is shown again.
  void whenNobodyTrains(std::function<void()> go);

  bool training() const { return training_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  bool training_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace velmork
