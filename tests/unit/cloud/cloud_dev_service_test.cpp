// The local cloud service's rules without sockets, on a clock the test moves.
#include "cloud_service.hpp"

#include <gtest/gtest.h>

namespace velmork::clouddev {
namespace {

// Hands requests straight to CloudService::handle and checks the replies, with a store the tests
// can also fill or read directly. The helpers stack up: send fills in the host header, sendJson
// adds the JSON content type and parses the body, and newScan and pollStatus are calls through
// sendJson. A session needs its calls in order: get a scan id, confirm it for a member at
// /phone/confirm, poll to receive the token, then pass that token in x-tambrel-token. GoogleTest
// builds the fixture anew for each test, so clock, store, sessions and faults start fresh.
class CloudServiceTest : public ::testing::Test {
 protected:
  std::int64_t nowMs = 1'765'000'000'000;
  CloudStore store{":memory:"};
  // Both lifetimes are in seconds while the clock is in milliseconds: a scan code lasts 120 s, a
  // session 3600 s. The clock function reads nowMs whenever it is called, so adding to nowMs takes
  // effect without rebuilding the service. The store is declared first because the service is
  // constructed from it.
  CloudService service{store, ServiceOptions{120, 3600}, [this] { return nowMs; }};

  ServiceReply send(std::string method, std::string target, std::string body = "",
                    std::map<std::string, std::string> headers = {}) {
    // emplace leaves an existing key alone, so a test that passes its own host keeps it; the
    // foreign host case depends on this.
    headers.emplace("host", "127.0.0.1:7500");
    return service.handle(ServiceRequest{std::move(method), std::move(target), std::move(headers), std::move(body)});
  }
  Json sendJson(std::string method, std::string target, std::string body = "",
                std::map<std::string, std::string> headers = {}) {
    headers.emplace("content-type", "application/json");
    // The HTTP status is dropped here and a body that does not parse becomes JSON null, so tests
    // about status codes use send instead.
    return parseJson(send(std::move(method), std::move(target), std::move(body), std::move(headers)).body)
        .value_or(nullptr);
  }
  std::string newScan() { return sendJson("POST", "/api/fitness/generate/scan/id")["data"]["scanId"]; }
  // Keeps only the status. The same reply carries the token once the code is confirmed, which is
  // why tests that need a session make this call themselves.
  std::string pollStatus(const std::string& scanId) {
    return sendJson("POST", "/api/fitness/query/login/info", toText(Json{{"scanId", scanId}}))["data"]["status"];
  }
};

TEST_F(CloudServiceTest, RefusesCallsThatDoNotComeFromThisMachinesOwnPages) {
  struct Case {
    const char* name;
    std::string method, target, body;
    std::map<std::string, std::string> headers;
    int status;
  };
  // The two form rows differ only in origin: the one matching the host that send fills in gets the
  // 303 redirect. The scan id "a" was never handed out, so 303 here shows that the form was let
  // in, not that a code was confirmed.
  const std::vector<Case> cases = {
      {"foreign host name", "GET", "/api/fitness/paid/init/data", "", {{"host", "cloud.attacker.example"}}, 403},
      {"control without JSON", "POST", "/control/faults", "kind=close", {{"content-type", "text/plain"}}, 415},
      {"phone form from a foreign page", "POST", "/phone/confirm", "scanId=a&userId=27",
       {{"origin", "http://attacker.example"}}, 403},
      {"phone form from the phone page", "POST", "/phone/confirm", "scanId=a&userId=27",
       {{"origin", "http://127.0.0.1:7500"}}, 303},
      {"phone page", "GET", "/phone", "", {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.method, c.target, c.body, c.headers).status, c.status);
  }
}

TEST_F(CloudServiceTest, ScanCodesExpireOnTheServicesClock) {
  const std::string scanId = newScan();
  // One millisecond short of 120 s the code still waits; at exactly 120,000 ms it is invalid. The
  // poll in between does not renew it.
  nowMs += 119'999;
  EXPECT_EQ(pollStatus(scanId), "WAITING");
  nowMs += 1;
  EXPECT_EQ(pollStatus(scanId), "INVALID");

  // A new code is needed because the first has expired. Confirming with JSON gets a JSON reply,
  // where the form post gets a redirect.
  const std::string confirmed = newScan();
  EXPECT_EQ(sendJson("POST", "/phone/confirm", toText(Json{{"scanId", confirmed}, {"userId", 27}}))["success"], true);
  nowMs += 600'000;  // a confirmed code keeps answering with the login
  EXPECT_EQ(pollStatus(confirmed), "LOGIN_SUCCESS");
}

TEST_F(CloudServiceTest, SessionsEndWithTheirLifetime) {
  const std::string scanId = newScan();
  sendJson("POST", "/phone/confirm", toText(Json{{"scanId", scanId}, {"userId", 27}}));
  const std::string token = sendJson("POST", "/api/fitness/query/login/info",
                                     toText(Json{{"scanId", scanId}}))["data"]["token"];
  auto groups = [&] {
    return sendJson("POST", "/api/fitness/fitnessPlanGroup/list/limit", R"({"userId":27,"limit":100,"offset":0})",
                    {{"x-tambrel-token", token}})["success"];
  };
  EXPECT_EQ(groups(), true);
  // No time has passed since the sign-in, so this brings the session's age to exactly 3600 s, and
  // a session of that age is already refused.
  nowMs += 3'600'000;
  EXPECT_EQ(groups(), false);
}

// A refused session says so in `code`, apart from the refusal of a call; the control ends
// every open session at once.
TEST_F(CloudServiceTest, ARefusedSessionIsMarkedAndTheControlEndsEverySession) {
  const std::string scanId = newScan();
  sendJson("POST", "/phone/confirm", toText(Json{{"scanId", scanId}, {"userId", 27}}));
  const std::string token =
      sendJson("POST", "/api/fitness/query/login/info", toText(Json{{"scanId", scanId}}))["data"]["token"];
  // Member and token vary separately, so a valid token can be tried against another member's data.
  auto groups = [&](int member, const std::string& session) {
    return sendJson("POST", "/api/fitness/fitnessPlanGroup/list/limit",
                    toText(Json{{"userId", member}, {"limit", 100}, {"offset", 0}}), {{"x-tambrel-token", session}});
  };
  EXPECT_EQ(groups(27, token)["success"], true);
  EXPECT_FALSE(groups(27, token).contains("code"));
  EXPECT_EQ(groups(31, token)["code"], 401);  // not this member's data
  EXPECT_EQ(groups(27, "")["code"], 401);     // no session
  // An empty body names no scan id, so the call fails for its content. The outbox tests build on
  // this difference: code 401 keeps a call waiting for a sign-in, while a refusal without it moves
  // the call to the undelivered list.
  EXPECT_FALSE(sendJson("POST", "/api/fitness/query/login/info", "{}").contains("code"));  // a refused call

  EXPECT_EQ(sendJson("POST", "/control/sessions/expire", "{}")["success"], true);
  // The clock has not moved since this token last worked, so only the control can have ended the
  // session.
  const Json expired = groups(27, token);
  EXPECT_EQ(expired["success"], false);
  EXPECT_EQ(expired["code"], 401);
  EXPECT_EQ(pollStatus(scanId), "LOGIN_SUCCESS");  // codes are left alone
}

TEST_F(CloudServiceTest, FaultsApplyToTheNamedOperationForTheirCount) {
  // The path is given without the /api/fitness prefix. Of the four requests below, the first and
  // third use up the count of 2; the scan id request between them does not match and takes nothing
  // from it, so the fourth gets 200.
  sendJson("POST", "/control/faults", R"({"path":"/paid/init/data","kind":"status","status":503,"count":2})");
  EXPECT_EQ(send("GET", "/api/fitness/paid/init/data").status, 503);
  EXPECT_EQ(send("POST", "/api/fitness/generate/scan/id").status, 200);  // another operation is untouched
  EXPECT_EQ(send("GET", "/api/fitness/paid/init/data").status, 503);
  EXPECT_EQ(send("GET", "/api/fitness/paid/init/data").status, 200);

  // "*" matches whichever operation comes next. No count is given, and the refusal is no longer in
  // force when the delayed call below succeeds.
  sendJson("POST", "/control/faults", R"({"path":"*","kind":"refuse","msg":"busy"})");
  Json refused = parseJson(send("POST", "/api/fitness/generate/scan/id").body).value();
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["msg"], "busy");

  sendJson("POST", "/control/faults", R"({"path":"/paid/init/data","kind":"delay","delayMs":2500})");
  // The delay comes back as a number beside a normal body, so the test can check it without
  // measuring time.
  auto delayed = send("GET", "/api/fitness/paid/init/data");
  EXPECT_EQ(delayed.delayMs, 2500);
  EXPECT_EQ(parseJson(delayed.body).value()["success"], true);
  // Six are the calls under /api/fitness: four around the 503s, one refused and one delayed.
  // Faulted calls count too; the three posts to /control/faults and this request do not.
  EXPECT_EQ(sendJson("GET", "/control/requests")["data"].size(), 6u);
}

// A person on the phone page sees what the console reported about a plan: its deleted
// repetitions and its results, the newest plan first and nothing of another member's.
TEST_F(CloudServiceTest, ThePhonePageShowsTheResultsAndDeletionsTheConsoleSent) {
  const std::string scanId = newScan();
  sendJson("POST", "/phone/confirm", toText(Json{{"scanId", scanId}, {"userId", 27}}));
  const std::string token =
      sendJson("POST", "/api/fitness/query/login/info", toText(Json{{"scanId", scanId}}))["data"]["token"];
  // Group and plan go straight into the store; only the console's reports pass through the
  // service, in the member's session.
  const std::int64_t group = store.addGroup(27, "Evening", "Power");
  NewPlan plan;
  plan.planType = "M03";
  plan.totalCount = 3;
  ASSERT_TRUE(store.addPlan(27, group, plan, "2026-12-15 08:00:00"));
  const std::int64_t planId = store.groupPlans(27, group, 10, 0)[0]["planId"];
  auto call = [&](const char* operation, const Json& body) {
    return sendJson("POST", std::string("/api/fitness") + operation, toText(body), {{"x-tambrel-token", token}});
  };
  auto phone = [&](int member) { return send("GET", "/phone?member=" + std::to_string(member)).body; };
  // The attribute that marks this plan's record on the page; finding npos means the record is
  // absent.
  const std::string record = "data-plan='" + std::to_string(planId) + "'";

  // The plan already exists, but it has no record on the page until something is reported about
  // it.
  EXPECT_EQ(phone(27).find(record), std::string::npos);
  ASSERT_EQ(call("/paid/data", {{"userId", 27}, {"planId", planId}, {"dataType", "deleteData"}, {"data", 2}})["success"],
            true);
  EXPECT_NE(phone(27).find("<span class='deleted'>2</span>"), std::string::npos) << "a deletion alone shows";
  EXPECT_NE(phone(27).find("no results yet"), std::string::npos);

  // The second row lacks targetVal and finishVal, holds text where a number is usual, and has
  // markup in its type. The page must show "-" for the missing target, NaN as sent, and the markup
  // escaped.
  const Json rows = Json::array({Json{{"type", "count"}, {"targetVal", 3}, {"allVal", 3}, {"finishVal", "yes"}},
                                 Json{{"type", "<b>power</b>"}, {"allVal", "NaN"}}});
  ASSERT_EQ(call("/TrainingAction/close", {{"userId", 27}, {"planId", planId}, {"tableData", rows}})["success"], true);
  const std::string page = phone(27);
  EXPECT_NE(page.find(record), std::string::npos);
  EXPECT_NE(page.find("3/3 repetitions, ended "), std::string::npos);
  EXPECT_NE(page.find("<tr><td>count</td><td>3</td><td>3</td><td>yes</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<td>&lt;b&gt;power&lt;/b&gt;</td><td>-</td><td>NaN</td>"), std::string::npos)
      << "what the console sent is shown as text";
  EXPECT_EQ(phone(31).find(record), std::string::npos);
}

// A person on the phone page makes a group, then a plan in it; the console's calls find both.
TEST_F(CloudServiceTest, ThePhonePageMakesAGroupAndAPlanInIt) {
  // The origin must match the host that send fills in, or the post would be refused with 403
  // before the form is looked at.
  const std::map<std::string, std::string> form{{"origin", "http://127.0.0.1:7500"},
                                                {"content-type", "application/x-www-form-urlencoded"}};
  const auto post = [&](const char* path, const std::string& body) { return send("POST", path, body, form); };
  const ServiceReply unnamed = post("/phone/group", "userId=45&pgName=");
  // Stops the test here if there is no header, since the next line reads headers[0]. The reason
  // for the refusal travels percent-encoded in that header.
  ASSERT_EQ(unnamed.headers.size(), 1u);
  EXPECT_NE(unnamed.headers[0].second.find("needs%20a%20name"), std::string::npos) << unnamed.headers[0].second;
  EXPECT_TRUE(store.planGroups(45, 100, 0).empty());
  // Form encoding: "+" stands for a space and "%26" for "&", so the store must hold "Core & Back".
  // The phone page then writes the same name as "Core &amp; Back" in its option.
  ASSERT_EQ(post("/phone/group", "userId=45&pgName=Core+%26+Back&mode=Stability").status, 303);
  const Json groups = store.planGroups(45, 100, 0);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["pgName"], "Core & Back");
  EXPECT_EQ(groups[0]["mode"], "Stability");
  EXPECT_EQ(groups[0]["planAmount"], 0);
  EXPECT_NE(send("GET", "/phone?member=45").body.find(">Core &amp; Back</option>"), std::string::npos);

  const std::string group = toText(groups[0]["primaryKey"]);
  ASSERT_EQ(post("/phone/plan", "userId=45&groupId=" + group + "&planType=M07&totalCount=8&elasticRatio=12").status,
            303);
  const Json plans = store.groupPlans(45, groups[0]["primaryKey"].get<std::int64_t>(), 100, 0);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]["planType"], "M07");
  EXPECT_EQ(plans[0]["totalCount"], 8);
  EXPECT_EQ(plans[0]["elasticRatio"], 12);
  EXPECT_EQ(plans[0]["recordFlag"], false);
  // Asks the store again because groups is a copy taken before the plan was added and still says
  // 0.
  EXPECT_EQ(store.planGroups(45, 100, 0)[0]["planAmount"], 1);
}

}  // namespace
}  // namespace velmork::clouddev
