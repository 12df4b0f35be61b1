// The local cloud service's rules without sockets, on a clock the test moves.
#include "cloud_service.hpp"

#include <gtest/gtest.h>

namespace velmork::clouddev {
namespace {

class CloudServiceTest : public ::testing::Test {
 protected:
  std::int64_t nowMs = 1'765'000'000'000;
  CloudStore store{":memory:"};
  CloudService service{store, ServiceOptions{120, 3600}, [this] { return nowMs; }};

  ServiceReply send(std::string method, std::string target, std::string body = "",
                    std::map<std::string, std::string> headers = {}) {
    headers.emplace("host", "127.0.0.1:7500");
    return service.handle(ServiceRequest{std::move(method), std::move(target), std::move(headers), std::move(body)});
  }
  Json sendJson(std::string method, std::string target, std::string body = "",
                std::map<std::string, std::string> headers = {}) {
    headers.emplace("content-type", "application/json");
    return parseJson(send(std::move(method), std::move(target), std::move(body), std::move(headers)).body)
        .value_or(nullptr);
  }
  std::string newScan() { return sendJson("POST", "/api/fitness/generate/scan/id")["data"]["scanId"]; }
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
  nowMs += 119'999;
  EXPECT_EQ(pollStatus(scanId), "WAITING");
  nowMs += 1;
  EXPECT_EQ(pollStatus(scanId), "INVALID");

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
  nowMs += 3'600'000;
  EXPECT_EQ(groups(), false);
}

TEST_F(CloudServiceTest, FaultsApplyToTheNamedOperationForTheirCount) {
  sendJson("POST", "/control/faults", R"({"path":"/paid/init/data","kind":"status","status":503,"count":2})");
  EXPECT_EQ(send("GET", "/api/fitness/paid/init/data").status, 503);
  EXPECT_EQ(send("POST", "/api/fitness/generate/scan/id").status, 200);  // another operation is untouched
  EXPECT_EQ(send("GET", "/api/fitness/paid/init/data").status, 503);
  EXPECT_EQ(send("GET", "/api/fitness/paid/init/data").status, 200);

  sendJson("POST", "/control/faults", R"({"path":"*","kind":"refuse","msg":"busy"})");
  Json refused = parseJson(send("POST", "/api/fitness/generate/scan/id").body).value();
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["msg"], "busy");

  sendJson("POST", "/control/faults", R"({"path":"/paid/init/data","kind":"delay","delayMs":2500})");
  auto delayed = send("GET", "/api/fitness/paid/init/data");
  EXPECT_EQ(delayed.delayMs, 2500);
  EXPECT_EQ(parseJson(delayed.body).value()["success"], true);
  EXPECT_EQ(sendJson("GET", "/control/requests")["data"].size(), 6u);
}

}  // namespace
}  // namespace velmork::clouddev
