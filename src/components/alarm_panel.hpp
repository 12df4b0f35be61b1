#pragma once
// The red alarm ticker of the screen header: the machine's alarm names as catalogue texts, one
// at a time, moving on every 2000 ms. Every list that carries texts raises the loudspeaker to
// at least 0.8 and beeps, so a standing alarm keeps sounding while the machine repeats it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/loop.hpp"
#include "core/text_catalogue.hpp"
#include "core/timer.hpp"
#include "platform/sound.hpp"

namespace velmork {

class AlarmPanel {
 public:
  static constexpr std::int64_t tickerPeriodMs = 2000;
  static constexpr double alarmVolume = 0.8;

  // `changed` runs whenever what the panel shows changes.
  AlarmPanel(Loop& loop, const TextCatalogue& texts, Sound& sound, std::function<void()> changed);
  ~AlarmPanel() = default;
  AlarmPanel(const AlarmPanel&) = delete;
  AlarmPanel& operator=(const AlarmPanel&) = delete;

  // A message's alarm list; null leaves the panel as it is, an empty list hides it.
  void setAlarmList(const Json& alarmList);

  // The texts in the current language: a language switch re-renders the standing alarms
  // instead of leaving them in the old language until the machine sends the list again.
  std::vector<std::string> alarmMsgList() const;
  std::size_t current() const { return current_; }
  // {show, texts, current, emergency}: `emergency` while an emergency stop stands
  Json view() const;

 private:
  void tick();

  const TextCatalogue& texts_;
  Sound& sound_;
  std::function<void()> changed_;
  std::vector<std::string> alarmKeys_;  // catalogue keys of the entries that have a text
  std::size_t current_ = 0;
  RepeatingTimer ticker_;
};

}  // namespace velmork
