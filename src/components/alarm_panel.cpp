#include "components/alarm_panel.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace velmork {

AlarmPanel::AlarmPanel(Loop& loop, const TextCatalogue& texts, Sound& sound, std::function<void()> changed)
    : texts_(texts), sound_(sound), changed_(std::move(changed)), ticker_(loop) {}

void AlarmPanel::setAlarmList(const Json& alarmList) {
  if (alarmList.is_null()) return;
  if (!alarmList.is_array()) {
    log::warn("alarm panel: alarm list is not a list; ignored");
    return;
  }
  std::vector<std::string> keys;
  for (const Json& entry : alarmList) {
    // Entries are records with a `name`; a bare name is read the same way.
    const Json& name = entry.is_string() ? entry : field(entry, "name");
    if (!name.is_string()) {
      log::warn("alarm panel: alarm entry without a name; skipped");
      continue;
    }
    std::string key = "alarm.alarmList." + name.get<std::string>();
    if (!texts_.t(key).empty()) keys.push_back(std::move(key));
  }
  // The same alarms arrive with every live sample: the ticker keeps its place instead of
  // starting over, so it still cycles while the list is repeated. A different list starts at
  // its first text, shown for a whole period.
  if (keys != alarmKeys_) {
    current_ = 0;
    ticker_.stop();
  }
  alarmKeys_ = std::move(keys);
  if (alarmKeys_.empty()) {
    ticker_.stop();
  } else {
    if (!ticker_.isRunning()) ticker_.start(tickerPeriodMs, [this] { tick(); });
    sound_.raiseVolumeTo(alarmVolume);
    sound_.beep();
  }
  if (changed_) changed_();
}

void AlarmPanel::tick() {
  if (alarmKeys_.empty()) return;
  current_ = (current_ + 1) % alarmKeys_.size();
  if (changed_) changed_();
}

std::vector<std::string> AlarmPanel::alarmMsgList() const {
  std::vector<std::string> texts;
  texts.reserve(alarmKeys_.size());
  for (const std::string& key : alarmKeys_) {
    std::string text = texts_.t(key);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

Json AlarmPanel::view() const {
  const std::vector<std::string> texts = alarmMsgList();
  // An emergency stop is drawn above every other alarm: the page marks the whole screen for it.
  const bool emergency = std::find(alarmKeys_.begin(), alarmKeys_.end(), "alarm.alarmList.EmergencyStop") != alarmKeys_.end();
  return Json{{"show", !texts.empty()}, {"texts", texts}, {"current", current_}, {"emergency", emergency}};
}

}  // namespace velmork
