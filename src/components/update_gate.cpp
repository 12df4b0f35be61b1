#include "components/update_gate.hpp"

#include "core/log.hpp"
#include "core/navigator.hpp"

namespace velmork {

void UpdateGate::shown(std::string_view route) {
  if (route == routes::training) {
    training_ = true;
    return;
  }
  // A screen opened from the training screen (the settings) is still part of the set.
  if (route != routes::home && route != routes::login) return;
  training_ = false;
  auto released = std::move(waiting_);
  waiting_.clear();
  if (!released.empty()) log::info("update: the set is over; the update goes on");
  for (auto& go : released) go();
}

void UpdateGate::whenNobodyTrains(std::function<void()> go) {
  if (!training_) return go();
  log::info("update: waiting until the training screen is left for home or login");
  waiting_.push_back(std::move(go));
}

}  // namespace velmork
