/*
 * Builds the page's list from the link's records on each call; the monitor holds only a reference,
 * so the records must outlive it.
 */
#include "components/message_monitor.hpp"

namespace velmork {

Json MessageMonitor::view() const {
  // Stays an empty array while closed, so the page gets the same shape.
  Json entries = Json::array();
  if (open_) {
    for (const MonitorEntry& entry : records_.entries()) {
      entries.push_back({{"type", entry.type},
                         {"url", entry.url},
                         {"data", entry.data},
                         {"dateTime", entry.dateTime},
                         {"title", entry.type + "__" + entry.dateTime + "__" + entry.url}});
    }
  }
  return Json{{"open", open_}, {"entries", std::move(entries)}};
}

}  // namespace velmork
