// Every cloud operation through the real client against velmork-cloud-dev: what goes on the
// wire, what the service keeps, and how it refuses.
#include <gtest/gtest.h>

#include <set>

#include "cloud/cloud_api.hpp"
#include "cloud_dev_process.hpp"
#include "core/console_app.hpp"
#include "core/key_value_store.hpp"

namespace velmork {
namespace {

// Keeps each toast text in order, so a test can check both what the member would see and that
// nothing was shown.
struct RecordingToasts final : ToastSink {
  void showToast(std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

// Member order matters: each member uses ones declared above it, and destruction runs backwards,
// so the API and client go before the loop, the loop before the service process, and the folder
// with its database last.
class CloudDevTest : public ::testing::Test {
 protected:
  test::TempFolder folder;
  std::unique_ptr<test::CloudDevProcess> cloud = std::make_unique<test::CloudDevProcess>(folder.path / "cloud.db");
  AsioLoop loop;
  std::unique_ptr<HttpClient> http = makeBeastHttpClient(loop);
  MemoryKeyValueStore store;
  LocalState state{store, std::nullopt};
  RecordingToasts toasts;
  std::unique_ptr<CloudClient> client = std::make_unique<CloudClient>(loop, *http, state, toasts, cloud->root());
  std::unique_ptr<CloudApi> api = std::make_unique<CloudApi>(*client);

  // The old process is gone before the new one opens the same database file. The client is rebuilt
  // because the new process may listen on another port, while `state` stays, so the next calls
  // carry the old session token.
  void restartCloud() {
    api.reset();
    client.reset();
    cloud.reset();
    cloud = std::make_unique<test::CloudDevProcess>(folder.path / "cloud.db");
    client = std::make_unique<CloudClient>(loop, *http, state, toasts, cloud->root());
    api = std::make_unique<CloudApi>(*client);
  }

  // Turns a callback call into a waiting one by running the loop until the result arrives. On the
  // time limit the expectation fails and a default CloudResult comes back, so the test goes on
  // instead of hanging.
  CloudResult call(const std::function<void(CloudDone)>& start) {
    std::optional<CloudResult> result;
    start([&](const CloudResult& r) { result = r; });
    EXPECT_TRUE(test::runUntil(loop, [&] { return result.has_value(); }));
    return result.value_or(CloudResult{});
  }

  std::string newScanId() {
    auto reply = call([&](CloudDone done) { api->user.queryScanCodeInfo(done); });
    EXPECT_EQ(field(reply.data(), "status"), "WAITING");
    return field(reply.data(), "scanId").get<std::string>();
  }

  // Plays the phone's part with a plain HTTP request, past the console's client, so it adds no
  // toasts and needs no session token.
  Json confirmOnPhone(const std::string& scanId, std::int64_t userId) {
    return test::postJson(loop, *http, cloud->root() + "/phone/confirm", {{"scanId", scanId}, {"userId", userId}});
  }

  // The whole QR login as the login screen does it; the five login keys end up in local state.
  Json logIn(std::int64_t userId) {
    // The code is confirmed before the first poll, so a single poll is enough to get
    // LOGIN_SUCCESS. The setters then store the reply the way later calls expect it, the token
    // above all.
    const std::string scanId = newScanId();
    EXPECT_EQ(field(confirmOnPhone(scanId, userId), "success"), true);
    auto reply = call([&](CloudDone done) { api->user.pollingLoginInfo(scanId, done); });
    const Json& data = reply.data();
    EXPECT_EQ(field(data, "status"), "LOGIN_SUCCESS");
    state.setToken(field(data, "token").get<std::string>());
    state.setTokenExpiresTime(field(data, "expiresTime"));
    state.setUserInfo(field(data, "userInfo"));
    state.setSettingInfo(field(data, "settingInfo"));
    return data;
  }

  // The service's own record of the requests it got, in order of arrival, each with method,
  // target, body and headers.
  Json received() { return field(test::getJson(loop, *http, cloud->root() + "/control/requests"), "data"); }
  void forgetReceived() {
    test::fetch(loop, *http, HttpRequest{"DELETE", cloud->root() + "/control/requests", {}, std::nullopt, 5000});
  }
};

// Runs a table of operations against one service, compares the recorded requests with the table
// line by line, then reads back what the calls changed.
TEST_F(CloudDevTest, EveryOperationArrivesAsSpecifiedAndIsServed) {
  const Json login = logIn(27);
  const std::string token = state.getToken();
  const std::string scanId = newScanId();
  // The average is the text "-nan", not a number; it has to pass through the service unchanged and
  // is read back below.
  const Json rows = Json::parse(R"([{"type":"count","targetVal":16,"inVal":9,"outVal":9,"maxVal":9,"avgVal":"-nan",)"
                                R"("allVal":9,"finishVal":"no"}])");
  Json settings = field(login, "settingInfo");
  ASSERT_TRUE(settings.is_object());
  // One field changes and the rest goes back as the login delivered it, including fields the
  // console does not know.
  settings["powerUnit"] = "lb";
  const std::string savedSettings = toText(settings);
  // Drops the login and scan-code requests made so far, so that entry i of the record belongs to
  // row i of the table.
  forgetReceived();

  struct Row {
    const char* operation;
    std::function<void(CloudDone)> call;
    std::string line;
    std::string body;
  };
  // The rows run in this order against the same stored data, so a new row can change what later
  // rows and the checks at the end find. Bodies are compared as text: key order and spacing count,
  // as in userId before limit in one row and after it in another.
  const std::vector<Row> table = {
      {"initData", [&](CloudDone d) { api->user.initData(d); }, "GET /api/fitness/paid/init/data", ""},
      {"queryScanCodeInfo", [&](CloudDone d) { api->user.queryScanCodeInfo(d); }, "POST /api/fitness/generate/scan/id",
       ""},
      {"pollingLoginInfo", [&](CloudDone d) { api->user.pollingLoginInfo(scanId, d); },
       "POST /api/fitness/query/login/info", R"({"scanId":")" + scanId + R"("})"},
      {"queryPlanGroupList", [&](CloudDone d) { api->plan.queryPlanGroupList(27, d); },
       "POST /api/fitness/fitnessPlanGroup/list/limit", R"({"userId":27,"limit":100,"offset":0})"},
      {"queryPlanList", [&](CloudDone d) { api->plan.queryPlanList(27, 1, d); },
       "POST /api/fitness/fitnessPlan/list/limit", R"({"userId":27,"planGroupId":1,"limit":100,"offset":0})"},
      {"queryPlanList (history)", [&](CloudDone d) { api->plan.queryTrainedPlanList(27, d); },
       "POST /api/fitness/fitnessPlan/list/limit", R"({"offset":0,"limit":20,"userId":27,"recordFlag":true})"},
      {"queryHistoryList", [&](CloudDone d) { api->plan.queryHistoryList(1, 27, d); },
       "POST /api/fitness/recordStatistics/list/limit", R"({"offset":0,"limit":10,"planId":1,"userId":27})"},
      {"deleteCountPlanRecord", [&](CloudDone d) { api->plan.deleteCountPlanRecord(27, 2, 3, d); },
       "POST /api/fitness/paid/data", R"({"userId":27,"planId":2,"dataType":"deleteData","data":3})"},
      {"trainingActionClose", [&](CloudDone d) { api->plan.trainingActionClose(27, 2, rows, d); },
       "POST /api/fitness/TrainingAction/close", R"({"userId":27,"planId":2,"tableData":)" + toText(rows) + "}"},
      {"trainingActionClose2", [&](CloudDone d) { api->plan.trainingActionClose2(27, 3, d); },
       "POST /api/fitness/TrainingAction/close2", R"({"userId":27,"planId":3})"},
      {"query", [&](CloudDone d) { api->setting.query(27, d); }, "GET /api/fitness/sys/setting/detail?userId=27", ""},
      {"save", [&](CloudDone d) { api->setting.save(settings, d); }, "POST /api/fitness/sys/setting/save",
       savedSettings},
      {"deletePlanGroup", [&](CloudDone d) { api->plan.deletePlanGroup(27, "pg-2", d); },
       "POST /api/fitness/fitnessPlanGroup/delete", R"({"userId":27,"planGroupId":"pg-2"})"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.operation);
    auto result = call(row.call);
    EXPECT_TRUE(result.success()) << toText(result.body) << result.failure;
  }
  // A toast would mean that some call was refused or failed on the way.
  EXPECT_TRUE(toasts.shown.empty());

  Json log = received();
  // Equal sizes show that no operation was sent twice or left out, and they guard the indexing
  // below, hence the ASSERT.
  ASSERT_EQ(log.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].operation);
    EXPECT_EQ(log[i]["method"].get<std::string>() + " " + log[i]["target"].get<std::string>(), table[i].line);
    EXPECT_EQ(log[i]["body"], table[i].body);
    // The token is expected on every row, also on calls such as initData that take no member id.
    EXPECT_EQ(log[i]["headers"]["x-tambrel-token"], token);
  }

  // What the service kept.
  const Json history = call([&](CloudDone d) { api->plan.queryTrainedPlanList(27, d); }).data();
  ASSERT_EQ(history.size(), 2u);
  // Plan 2 was closed with rows in the table above, and its count of 9 matches the 9 in those
  // rows.
  EXPECT_EQ(readInteger(field(history[0], "planId")), 2);  // the newest training first
  EXPECT_EQ(readInteger(field(history[0], "currentCount")), 9);
  // Held by value because the CloudResult is a temporary that ends with this statement; a
  // reference into its body would dangle.
  const Json statistics = call([&](CloudDone d) { api->plan.queryHistoryList(2, 27, d); }).data();
  ASSERT_EQ(statistics.size(), 1u);
  EXPECT_EQ(field(statistics[0], "avgVal"), "-nan");
  const Json groups = call([&](CloudDone d) { api->plan.queryPlanGroupList(27, d); }).data();
  // Member 27 starts with two groups, pg-1 and pg-2; the last row of the table deleted pg-2.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(readInteger(field(groups[0], "planSchedule")), 2);
  const Json stored = call([&](CloudDone d) { api->setting.query(27, d); }).data();
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(field(stored, "powerUnit"), "lb");
  EXPECT_EQ(stored["deviceProfile"], "standard");  // unknown field came back unchanged
}

// Launch data is fetched six times, and each reply must be complete whatever its order.
TEST_F(CloudDevTest, LaunchDataCarriesTheEightModesInAShuffledOrder) {
  std::set<std::string> orders;
  for (int i = 0; i < 6; ++i) {
    auto reply = call([&](CloudDone d) { api->user.initData(d); });
    const Json& modes = field(reply.data(), "modeList");
    ASSERT_EQ(modes.size(), 8u);
    std::string order;
    for (const Json& m : modes) {
      const std::string code = textOr(field(m, "uniqueCode"));
      order += code;
      const Json& factor = field(m, "factor");
      EXPECT_TRUE(factor.is_object() && !factor.empty()) << code;
      // The comparison works both ways: M07 must carry elasticRatio and no other mode may. The
      // next line asks the same of M08 and resistanceRatio.
      EXPECT_EQ(factor.contains("elasticRatio"), code == "M07");
      EXPECT_EQ(factor.contains("resistanceRatio"), code == "M08");
    }
    orders.insert(order);
    // Sorting the shuffled list must not lose a mode.
    EXPECT_EQ(orderModeList(modes).size(), 8u);
    EXPECT_TRUE(field(reply.data(), "settingInfo").is_object());
  }
  // Two different orders among six replies are enough. With eight modes there are 40320 orders, so
  // if all are equally likely, six equal ones by chance are practically impossible.
  EXPECT_GT(orders.size(), 1u);
}

// Follows scan codes through their states: waiting, expired, unknown and confirmed.
TEST_F(CloudDevTest, ScanCodesWaitExpireAndLogInOnce) {
  const std::string scanId = newScanId();
  auto poll = [&] { return call([&](CloudDone d) { api->user.pollingLoginInfo(scanId, d); }); };
  EXPECT_EQ(field(poll().data(), "status"), "WAITING");

  const std::string late = newScanId();
  // Moves the service's clock instead of waiting. Codes live 120 seconds by the default of
  // CloudDevProcess, so 121 is just past the end.
  test::postJson(loop, *http, cloud->root() + "/control/clock", {{"advanceSeconds", 121}});
  EXPECT_EQ(field(call([&](CloudDone d) { api->user.pollingLoginInfo(late, d); }).data(), "status"), "INVALID");
  EXPECT_EQ(field(confirmOnPhone(late, 27), "success"), false);
  // A code that was never issued gets the same answer as an expired one.
  EXPECT_EQ(field(call([&](CloudDone d) { api->user.pollingLoginInfo("never-issued", d); }).data(), "status"),
            "INVALID");

  // Issued after the clock moved, so its lifetime counts from the new time and it is still valid.
  const std::string fresh = newScanId();
  EXPECT_EQ(field(confirmOnPhone(fresh, 31), "success"), true);
  EXPECT_EQ(field(confirmOnPhone(fresh, 27), "success"), false);  // a code confirms one member only
  const Json data = call([&](CloudDone d) { api->user.pollingLoginInfo(fresh, d); }).data();
  EXPECT_EQ(field(data, "status"), "LOGIN_SUCCESS");
  EXPECT_FALSE(field(data, "token").get<std::string>().empty());
  EXPECT_TRUE(field(data, "expiresTime").is_number());
  const Json& user = field(data, "userInfo");
  // The login belongs to member 31, who confirmed first; the refused attempt by 27 changed
  // nothing.
  EXPECT_EQ(readInteger(field(user, "userId")), 31);
  EXPECT_EQ(textOr(field(field(user, "fileDynamic"), "Avatar")), "");  // this member has no picture
  // Nothing was saved in this test and the database is new, so this unit comes from the data the
  // service starts with.
  EXPECT_EQ(field(field(data, "settingInfo"), "powerUnit"), "lb");
}

TEST_F(CloudDevTest, MemberCallsWithAWrongTokenAreRefusedWithTheServicesMessage) {
  state.setToken("not-a-token");
  auto refused = call([&](CloudDone d) { api->plan.queryPlanGroupList(27, d); });
  // The call completed without success: the service answered and refused, which differs from a
  // request that never got through.
  EXPECT_TRUE(refused.completed);
  EXPECT_FALSE(refused.success());
  ASSERT_EQ(toasts.shown.size(), 1u);
  EXPECT_EQ(toasts.shown[0], field(refused.body, "msg"));

  logIn(27);
  // Removes the toast of the first refusal, so the count at the end covers the three calls below
  // and nothing else.
  toasts.shown.clear();
  // A member's token does not open another member's records.
  for (auto& start : std::vector<std::function<void(CloudDone)>>{
           [&](CloudDone d) { api->plan.queryPlanGroupList(31, d); },
           [&](CloudDone d) { api->setting.query(31, d); },
           [&](CloudDone d) { api->plan.trainingActionClose(31, 6, Json::array(), d); }}) {
    EXPECT_FALSE(call(start).success());
  }
  // One toast for each refused call.
  EXPECT_EQ(toasts.shown.size(), 3u);
}

// Saves a setting and deletes a group, restarts the process on the same database and expects both
// changes to be there.
TEST_F(CloudDevTest, WhatTheServiceKeepsSurvivesARestart) {
  logIn(27);
  Json settings = call([&](CloudDone d) { api->setting.query(27, d); }).data();
  ASSERT_TRUE(settings.is_object());
  settings["startIn"] = 777;
  ASSERT_TRUE(call([&](CloudDone d) { api->setting.save(settings, d); }).success());
  ASSERT_TRUE(call([&](CloudDone d) { api->plan.deletePlanGroup(27, "pg-1", d); }).success());

  restartCloud();
  auto reloaded = call([&](CloudDone d) { api->setting.query(27, d); });
  // There is no new login after the restart, so this succeeds only if the service also stored the
  // session.
  ASSERT_TRUE(reloaded.success()) << "the session token outlives a restart";
  EXPECT_EQ(field(reloaded.data(), "startIn"), 777);
  const Json groups = call([&](CloudDone d) { api->plan.queryPlanGroupList(27, d); }).data();
  // pg-1 was deleted before the restart, which leaves the other of the member's two groups.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(field(groups[0], "pgName"), "Recovery Week");
}

// Uses the phone page as a browser would, with a GET and a form POST, then reads the new plan
// through the console's client.
TEST_F(CloudDevTest, ThePhonePageListsWaitingCodesAndAddsPlans) {
  const std::string scanId = newScanId();
  auto page = test::fetch(loop, *http, HttpRequest{"GET", cloud->root() + "/phone?member=45", {}, std::nullopt, 5000});
  ASSERT_TRUE(page.response);
  EXPECT_EQ(page.response->status, 200);
  EXPECT_NE(page.response->body.find(scanId), std::string::npos);
  EXPECT_NE(page.response->body.find("Mika"), std::string::npos);

  // The form is URL-encoded: %3Cb%3EMorning%3C%2Fb%3E stands for a group name with HTML tags
  // around "Morning". The page must later show those tags escaped.
  auto added = test::fetch(
      loop, *http,
      HttpRequest{"POST", cloud->root() + "/phone/plan", {{"Content-Type", "application/x-www-form-urlencoded"}},
                  "userId=45&newGroup=%3Cb%3EMorning%3C%2Fb%3E&groupMode=Light&planType=M07&totalCount=14"
                  "&powerIn=12&elasticRatio=9&speedIn=&speedOut=",
                  5000});
  ASSERT_TRUE(added.response);
  // The client hands back the redirect itself instead of following it, so the page is fetched
  // again below.
  EXPECT_EQ(added.response->status, 303);

  page = test::fetch(loop, *http, HttpRequest{"GET", cloud->root() + "/phone?member=45", {}, std::nullopt, 5000});
  EXPECT_NE(page.response->body.find("&lt;b&gt;Morning&lt;/b&gt;"), std::string::npos);  // shown as text

  logIn(45);
  const Json groups = call([&](CloudDone d) { api->plan.queryPlanGroupList(45, d); }).data();
  // The form named a new group, and it is the only one this member has.
  ASSERT_EQ(groups.size(), 1u);
  const Json plans =
      call([&](CloudDone d) { api->plan.queryPlanList(45, field(groups[0], "primaryKey"), d); }).data();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(field(plans[0], "planType"), "M07");
  // The form sent the text 9, and it is read back as a number.
  EXPECT_EQ(readNumber(field(plans[0], "elasticRatio")), 9);
  // speedIn was left empty in the form, so the stored plan must not have gained a speed from it.
  EXPECT_FALSE(readNumber(field(plans[0], "speedIn")));
}

}  // namespace
}  // namespace velmork
