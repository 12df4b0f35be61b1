#pragma once
// The debug user's message monitor: the link's record of sent messages and start and end
// replies, oldest first. The list travels to the page only while it is open.
#include "core/json.hpp"
#include "link/monitor_data.hpp"

namespace velmork {

class MessageMonitor {
 public:
  explicit MessageMonitor(const MonitorDataList& records) : records_(records) {}

  void toggle() { open_ = !open_; }
  bool open() const { return open_; }
  // {open, entries: [{type, url, data, dateTime, title}]}; a tapped entry's box is titled
  // type "__" dateTime "__" url and shows data.
  Json view() const;

 private:
  const MonitorDataList& records_;
  bool open_ = false;
};

}  // namespace velmork
