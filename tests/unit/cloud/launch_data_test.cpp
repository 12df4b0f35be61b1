/*
 * Checks what the console keeps from the data it asks for at launch. A good answer stores the
 * training modes in a fixed order together with the visitor's settings, and passes the power unit
 * to a callback. Any of the tested failures leaves the stored values and the unit as they were.
 * Each launch scripts one outcome, starts the load and runs the loop until the answer has been
 * handled.
 */
#include "cloud/launch_data.hpp"

#include <gtest/gtest.h>

#include "cloud/scripted_http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/manual_loop.hpp"
#include "test_support.hpp"

namespace velmork {
namespace {

class LaunchDataTest : public ::testing::Test {
 protected:
  ManualLoop loop;
  ScriptedHttpClient http{loop};
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  test::RecordingToasts toasts;
  CloudClient client{loop, http, state, toasts, "http://127.0.0.1:7500"};
  CloudApi api{client};
  std::string powerUnit = "kg";

  void launchWith(HttpOutcome outcome) {
    // The outcome must be scripted before the load sends its request.
    http.script(std::move(outcome));
    loadLaunchData(api.user, state, [this](const std::string& unit) { powerUnit = unit; });
    loop.runReady();
  }

  // Reads the codes back from the state, so the order compared is the stored one and not that of
  // the answer.
  std::vector<std::string> storedCodes() {
    std::vector<std::string> codes;
    for (const Json& mode : state.getFitnessModeList()) codes.push_back(mode["uniqueCode"]);
    return codes;
  }
};

TEST_F(LaunchDataTest, StoresModesInTheFixedOrderAndTheVisitorSettings) {
  // The answer lists the modes in another order than the one expected, so merely storing them as
  // received would fail.
  launchWith(HttpOutcome::reply(200, R"({"success":true,"data":{"settingInfo":{"powerUnit":"lb","sysMode":"auto"},)"
                                     R"("modeList":[{"uniqueCode":"M02"},{"uniqueCode":"M08"},{"uniqueCode":"M04"},)"
                                     R"({"uniqueCode":"M01"},{"uniqueCode":"M07"},{"uniqueCode":"M06"},)"
                                     R"({"uniqueCode":"M03"}]}})"));
  // M05 is missing: the others keep their order.
  EXPECT_EQ(storedCodes(), (std::vector<std::string>{"M01", "M03", "M07", "M08", "M06", "M04", "M02"}));
  EXPECT_EQ(powerUnit, "lb");
  EXPECT_EQ(state.getTouristSettingInfo()["sysMode"], "auto");
}

TEST_F(LaunchDataTest, WithoutAUsableAnswerTheEarlierLaunchDataStays) {
  state.setFitnessModeList(Json::parse(R"([{"uniqueCode":"M01"}])"));
  state.setTouristSettingInfo(Json::parse(R"({"powerUnit":"kg"})"));
  // The four launches share one state, so damage done by an earlier outcome would show in the
  // later ones too. The last answer reports success but holds neither settings nor modes.
  for (auto outcome : {HttpOutcome::failed("no network"), HttpOutcome::reply(500, ""),
                       HttpOutcome::reply(200, R"({"success":false,"msg":"maintenance"})"),
                       HttpOutcome::reply(200, R"({"success":true,"data":{}})")}) {
    launchWith(outcome);
    EXPECT_EQ(storedCodes(), std::vector<std::string>{"M01"});
    EXPECT_EQ(state.getTouristSettingInfo(), Json::parse(R"({"powerUnit":"kg"})"));
    EXPECT_EQ(powerUnit, "kg");
  }
  // One toast from four failures: the refusal shows its message, while the lost connection, the
  // 500 and the empty data stay silent.
  EXPECT_EQ(toasts.shown, std::vector<std::string>{"maintenance"});
}

}  // namespace
}  // namespace velmork
