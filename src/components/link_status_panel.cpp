/*
 * Joins fixed labels to the store's current texts; nothing is kept, so a later change shows only
 * after another call.
 */
#include "components/link_status_panel.hpp"

#include "core/catalogue_texts.hpp"

namespace velmork {

Json linkStatusView(const GlobalModule& g) {
  using namespace fixed_text;
  auto label = [](std::string_view text, const std::string& value) { return std::string(text) + value; };
  // The arrays are spelled out because a plain brace list of pairs that start with a string would
  // become a JSON object.
  return Json::array({
      Json::array({label(statusLabel, g.getSocketStatus() + g.socketTimeSocket()),
                   label(alarmLabel, g.getSocketTimeDeviceStatus())}),
      Json::array({label(trajectoryLabel, g.getSocketTimeStatusInfoTemp()),
                   label(columnLabel, g.getSocketTimePlanInfo())}),
      Json::array({label(startLabel, g.getSocketTimestartTraining()),
                   label(closeLabel, g.getSocketTimecloseTraining())}),
      Json::array({label(heartLabel, g.socketTimeHeart()), label(realtimeLabel, g.getSocketTimeStatusInfo())}),
  });
}

}  // namespace velmork
