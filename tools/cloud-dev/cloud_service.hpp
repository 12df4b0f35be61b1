#pragma once
// The local cloud service's behaviour, apart from its sockets: every operation under
// "/api/fitness" with the reply envelope {success, msg, data}, the phone-app page that confirms
// scan codes and adds plans, and the control path tests use to make it fail and to read what
// it received.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cloud_store.hpp"
#include "core/json.hpp"

namespace velmork::clouddev {

struct ServiceRequest {
  std::string method;  // upper-case
  std::string target;  // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ServiceReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t delayMs = 0;     // answer only after this long
  bool dropConnection = false;  // close without any answer
};

struct ServiceOptions {
  std::int64_t scanExpirySeconds = 120;
  std::int64_t tokenLifetimeSeconds = 7 * 24 * 3600;
};

class CloudService {
 public:
  using Clock = std::function<std::int64_t()>;  // wall-clock milliseconds since the epoch

  CloudService(CloudStore& store, ServiceOptions options, Clock clock = {});

  ServiceReply handle(const ServiceRequest& request);

 private:
  struct Fault {
    std::string path;  // below "/api/fitness", or "*" for every operation
    int remaining = 1;
    std::string kind;  // "status", "refuse", "non-json", "no-content", "delay", "close"
    int status = 500;
    std::string msg;
    std::int64_t delayMs = 0;
    std::string retryAfter;  // sent as Retry-After when not empty
  };
  using Handler = ServiceReply (CloudService::*)(const ServiceRequest&, const Json& body, const std::string& query);

  std::int64_t now() const;
  std::string randomHex(std::size_t digits);
  std::string timeText(std::int64_t wallMs) const;

  ServiceReply api(const ServiceRequest& request, const std::string& path, const std::string& query);
  ServiceReply control(const ServiceRequest& request, const std::string& path);
  ServiceReply phone(const ServiceRequest& request, const std::string& path, const std::string& query);
  ServiceReply picture(const std::string& path);

  // The member whose token came with the request; a refusal when there is none or when
  // `claimedUserId` names somebody else.
  std::optional<std::int64_t> member(const ServiceRequest& request, const Json& claimedUserId, ServiceReply& refusal);
  Json userRecord(const Member& m, const ServiceRequest& request) const;
  std::optional<std::string> confirmScan(const std::string& scanId, std::int64_t userId);
  std::optional<std::string> addPlanFromPhone(const std::map<std::string, std::string>& form);
  std::optional<std::string> addGroupFromPhone(const std::map<std::string, std::string>& form);

  ServiceReply initData(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply queryScanCodeInfo(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply pollingLoginInfo(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply queryPlanGroupList(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply queryPlanList(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply deletePlanGroup(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply queryHistoryList(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply trainingActionClose(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply trainingActionClose2(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply deleteCountPlanRecord(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply querySettings(const ServiceRequest&, const Json&, const std::string&);
  ServiceReply saveSettings(const ServiceRequest&, const Json&, const std::string&);

  CloudStore& store_;
  ServiceOptions options_;
  Clock clock_;
  std::int64_t clockOffsetMs_ = 0;
  std::random_device random_;
  std::vector<Fault> faults_;
  std::deque<Json> received_;
  std::map<std::string, Handler> operations_;
};

// Percent-decoding of form fields and query values ("+" is a blank).
std::map<std::string, std::string> parseForm(std::string_view text);
std::string htmlEscape(std::string_view text);

}  // namespace velmork::clouddev
