/*
 * Fetches the launch data and stores its two parts independently, so a reply lacking one still
 * updates the other. A failed call changes nothing, yet `done` still runs.
 */
#include "cloud/launch_data.hpp"

#include "cloud/cloud_records.hpp"
#include "core/log.hpp"

namespace velmork {

void loadLaunchData(UserApi& user, LocalState& state, std::function<void(const std::string& powerUnit)> setPowerUnit,
                    std::function<void()> done) {
  // `state` is captured by reference and must outlive the call.
  user.initData([&state, setPowerUnit = std::move(setPowerUnit), done = std::move(done)](const CloudResult& result) {
    if (result.success()) {
      const Json& settings = field(result.data(), "settingInfo");
      const Json& modes = field(result.data(), "modeList");
      if (settings.is_object()) {
        const Json& unit = field(settings, "powerUnit");
        // Equality with a string also proves the type, so get() cannot throw. Another unit skips
        // the callback, but the settings are stored all the same.
        if ((unit == "kg" || unit == "lb") && setPowerUnit) setPowerUnit(unit.get<std::string>());
        state.setTouristSettingInfo(settings);
      } else {
        log::warn("launch data without visitor settings; keeping the stored ones");
      }
      // A reply without a list must not wipe the modes an earlier start stored.
      if (modes.is_array()) state.setFitnessModeList(orderLaunchModes(modes));
      else log::warn("launch data without a mode list; keeping the stored one");
    }
    if (done) done();
  });
}

}  // namespace velmork
