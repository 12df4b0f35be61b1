#pragma once
// `monitorDataList`: the diagnostic record of machine traffic that the message monitor shows.
// Bounded, so a console left running for days keeps only recent traffic.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace velmork {

struct MonitorEntry {
  std::string type;      // "sendSocket" or "receiveSocket"
  std::string url;       // the message's dataType
  std::string data;      // the message's JSON text
  std::string dateTime;  // clock stamp
};

class MonitorDataList {
 public:
  static constexpr std::size_t capacity = 100;

  void add(MonitorEntry entry);
  const std::deque<MonitorEntry>& entries() const { return entries_; }
  // Called after every change, for views that show the list.
  void onChange(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  std::deque<MonitorEntry> entries_;
  std::function<void()> listener_;
};

}  // namespace velmork
