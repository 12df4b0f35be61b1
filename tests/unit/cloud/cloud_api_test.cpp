/*
 * Checks the wire format of the cloud operations from a table: each row makes one call on CloudApi
 * and states the method, path and body that must come out. The call passes through a real
 * CloudClient into a scripted HTTP client, which records the request. The loop is never run and no
 * reply is given, so only the sending side is tested. All rows share one client, and the last
 * recorded request belongs to the row at hand.
 */
#include "cloud/cloud_api.hpp"

#include <gtest/gtest.h>

#include "cloud/scripted_http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/manual_loop.hpp"
#include "test_support.hpp"

namespace velmork {
namespace {

// One row of the table. The name only labels failures; the call makes the request.
struct Expected {
  const char* operation;
  std::function<void(CloudApi&)> call;
  const char* line;           // method and address below the service base
  // Empty means that the request must carry no body at all, which differs from an empty JSON
  // object.
  std::optional<const char*> body;
};

TEST(CloudApi, EveryOperationSendsItsMethodPathAndFieldsInOrder) {
  // An array holding one object. Its "type" must stay ahead of "allVal" in the expected text, so
  // the test relies on Json keeping insertion order.
  const Json rows = Json::array({{{"type", "count"}, {"allVal", 12}}});
  // Bodies are compared as text, so field order and value types count: plan group 5 goes out as a
  // number, while "g-9" stays a string. The two plan lists share a path and differ only in their
  // fields.
  const std::vector<Expected> table = {
      {"initData", [](CloudApi& api) { api.user.initData({}); }, "GET /paid/init/data", std::nullopt},
      {"queryScanCodeInfo", [](CloudApi& api) { api.user.queryScanCodeInfo({}); }, "POST /generate/scan/id",
       std::nullopt},
      {"pollingLoginInfo", [](CloudApi& api) { api.user.pollingLoginInfo("a1b2", {}); }, "POST /query/login/info",
       R"({"scanId":"a1b2"})"},
      {"queryPlanGroupList", [](CloudApi& api) { api.plan.queryPlanGroupList(27, {}); },
       "POST /fitnessPlanGroup/list/limit", R"({"userId":27,"limit":100,"offset":0})"},
      {"queryPlanList (plan panel)", [](CloudApi& api) { api.plan.queryPlanList(27, 5, {}); },
       "POST /fitnessPlan/list/limit", R"({"userId":27,"planGroupId":5,"limit":100,"offset":0})"},
      {"queryPlanList (history)", [](CloudApi& api) { api.plan.queryTrainedPlanList(27, {}); },
       "POST /fitnessPlan/list/limit", R"({"offset":0,"limit":20,"userId":27,"recordFlag":true})"},
      {"deletePlanGroup", [](CloudApi& api) { api.plan.deletePlanGroup(27, "g-9", {}); },
       "POST /fitnessPlanGroup/delete", R"({"userId":27,"planGroupId":"g-9"})"},
      {"queryHistoryList", [](CloudApi& api) { api.plan.queryHistoryList(301, 27, {}); },
       "POST /recordStatistics/list/limit", R"({"offset":0,"limit":10,"planId":301,"userId":27})"},
      {"trainingActionClose", [&rows](CloudApi& api) { api.plan.trainingActionClose(27, 301, rows); },
       "POST /TrainingAction/close", R"({"userId":27,"planId":301,"tableData":[{"type":"count","allVal":12}]})"},
      {"trainingActionClose2", [](CloudApi& api) { api.plan.trainingActionClose2(27, 301); },
       "POST /TrainingAction/close2", R"({"userId":27,"planId":301})"},
      {"deleteCountPlanRecord", [](CloudApi& api) { api.plan.deleteCountPlanRecord(27, 301, 3); },
       "POST /paid/data", R"({"userId":27,"planId":301,"dataType":"deleteData","data":3})"},
      {"query", [](CloudApi& api) { api.setting.query(27, {}); }, "GET /sys/setting/detail?userId=27",
       std::nullopt},
      {"save",
       [](CloudApi& api) {
         api.setting.save(Json{{"powerUnit", "lb"}, {"sysMode", "fixed"}, {"theme", "dark"}, {"userId", 27}});
       },
       "POST /sys/setting/save", R"({"powerUnit":"lb","sysMode":"fixed","theme":"dark","userId":27})"},
  };

  ManualLoop loop;
  ScriptedHttpClient http{loop};
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  test::RecordingToasts toasts;
  CloudClient client{loop, http, state, toasts, "https://cloud.example:8443"};
  CloudApi api{client};

  for (const auto& row : table) {
    SCOPED_TRACE(row.operation);
    // Comparing with the count from before the call proves that the row sent exactly one request,
    // and sent it without the loop running.
    const std::size_t before = http.sent().size();
    row.call(api);
    ASSERT_EQ(http.sent().size(), before + 1);
    const HttpRequest& sent = http.sent().back().request;
    const std::string prefix = "https://cloud.example:8443/api/fitness";
    // Stops the test on a wrong base, since the substr below throws when the URL is shorter than
    // the prefix.
    ASSERT_EQ(sent.url.substr(0, prefix.size()), prefix);
    EXPECT_EQ(sent.method + " " + sent.url.substr(prefix.size()), row.line);
    // Catches a body on one side only; the condition after it then guards both dereferences.
    EXPECT_EQ(sent.body.has_value(), row.body.has_value());
    if (row.body && sent.body) {
      EXPECT_EQ(*sent.body, *row.body);
    }
  }
}

}  // namespace
}  // namespace velmork
