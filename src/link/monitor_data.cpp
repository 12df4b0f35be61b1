/*
 * Makes room by dropping the oldest entries, appends, then calls the listener.
 */
#include "link/monitor_data.hpp"

namespace velmork {

void MonitorDataList::add(MonitorEntry entry) {
  while (entries_.size() >= capacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
  if (listener_) listener_();
}

}  // namespace velmork
