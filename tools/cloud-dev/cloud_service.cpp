#include "cloud_service.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "launch_data.hpp"
#include "phone_page.hpp"

namespace velmork::clouddev {
namespace {

// A field of the phone page's form, empty when the form lacks it.
std::string formValue(const std::map<std::string, std::string>& form, const std::string& name) {
  // Uses find because operator[] would add an entry and does not work on a const map.
  auto found = form.find(name);
  return found == form.end() ? std::string() : found->second;
}

// Cut off before the lookup, so the keys of operations_ begin with the slash that follows it.
constexpr std::string_view apiPrefix = "/api/fitness";
constexpr std::size_t maxRecordedRequests = 1000;

ServiceReply json(const Json& body, int status = 200) { return {status, "application/json", toText(body), {}, 0, false}; }
ServiceReply ok(Json data) { return json({{"success", true}, {"msg", "ok"}, {"data", std::move(data)}}); }
ServiceReply refuse(std::string msg) { return json({{"success", false}, {"msg", std::move(msg)}, {"data", nullptr}}); }
// A refusal of the caller's session (none, expired, or not the member the call is about) says so
// in `code` as well, so a client can tell it from a refusal of the call itself.
ServiceReply refuseSession(std::string msg) {
  return json({{"success", false}, {"msg", std::move(msg)}, {"code", 401}, {"data", nullptr}});
}

ServiceReply plain(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text), {}, 0, false}; }

// A 303 makes the browser fetch the new address with GET, so reloading the page does not send the
// form again.
ServiceReply redirect(std::string location) {
  ServiceReply reply{303, "text/plain; charset=utf-8", "", {}, 0, false};
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// A missing header reads as an empty string. loopbackName refuses that, whereas loopbackOrigin
// accepts it.
std::string header(const ServiceRequest& request, const std::string& name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

std::int64_t clamped(const Json& value, std::int64_t fallback, std::int64_t low, std::int64_t high) {
  return std::clamp(readInteger(value).value_or(fallback), low, high);
}

bool loopbackName(std::string_view host) {
  if (host.empty()) return false;
  // An IPv6 host has colons of its own, so it is read between its brackets: "[::1]:7500" gives
  // "::1". Without brackets, the cut at the first colon below leaves an empty name, which is
  // refused.
  if (host.front() == '[') {
    const auto close = host.find(']');
    return close != std::string_view::npos && host.substr(1, close - 1) == "::1";
  }
  host = host.substr(0, host.find(':'));
  // Whole names are compared, so "localhost.example" does not pass.
  return host == "localhost" || host == "127.0.0.1";
}

// Origin "http://127.0.0.1:7500" and the like; an absent origin is a same-site form or a tool.
bool loopbackOrigin(const std::string& origin) {
  if (origin.empty()) return true;
  const auto start = origin.find("://");
  return start != std::string::npos && loopbackName(origin.substr(start + 3));
}

std::string urlEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Works on UTF-8 bytes, so one Chinese character becomes three escapes. The bytes must be
  // unsigned: a negative char would give a negative index into hex and is not valid for isalnum.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<double> optionalNumber(const std::map<std::string, std::string>& form, const std::string& name) {
  auto found = form.find(name);
  // A field left blank on the form means "not set", which must stay different from zero.
  if (found == form.end() || found->second.empty()) return std::nullopt;
  return parseNumber(found->second);
}

}  // namespace

// A repeated name keeps its last value, so "a=1&a=2" gives 2, and a name without "=" gets an empty
// value.
std::map<std::string, std::string> parseForm(std::string_view text) {
  std::map<std::string, std::string> fields;
  auto decode = [](std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '+') out += ' ';
      else if (part[i] == '%' && i + 2 < part.size() &&
               std::isxdigit(static_cast<unsigned char>(part[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(part[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(part.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else out += part[i];
    }
    return out;
  };
  // Splits before decoding, so an escaped "%26" or "%3D" stays part of its value instead of acting
  // as a separator.
  while (!text.empty()) {
    const auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty())
      fields[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    // Needed to end the loop: npos + 1 wraps to 0, and the next substr would return the same text
    // again.
    if (amp == std::string_view::npos) break;
    text = text.substr(amp + 1);
  }
  return fields;
}

// Goes through the input once, so the "&" of an escape it has just written is not escaped again.
// Both kinds of quote are covered, which makes the result usable in attributes quoted either way.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

CloudService::CloudService(CloudStore& store, ServiceOptions options, Clock clock)
    : store_(store), options_(options), clock_(std::move(clock)) {
  // The clock has to be in place before the last line of this constructor, because seeding the
  // store already calls now(). Tests can pass their own clock; without one, system time in
  // milliseconds is used.
  if (!clock_) {
    clock_ = [] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
  }
  // Keys are compared with the whole remaining path, so a new operation needs only its line here
  // and a handler with the common signature.
  operations_ = {
      {"/paid/init/data", &CloudService::initData},
      {"/generate/scan/id", &CloudService::queryScanCodeInfo},
      {"/query/login/info", &CloudService::pollingLoginInfo},
      {"/fitnessPlanGroup/list/limit", &CloudService::queryPlanGroupList},
      {"/fitnessPlan/list/limit", &CloudService::queryPlanList},
      {"/fitnessPlanGroup/delete", &CloudService::deletePlanGroup},
      {"/recordStatistics/list/limit", &CloudService::queryHistoryList},
      {"/TrainingAction/close", &CloudService::trainingActionClose},
      {"/TrainingAction/close2", &CloudService::trainingActionClose2},
      {"/paid/data", &CloudService::deleteCountPlanRecord},
      {"/sys/setting/detail", &CloudService::querySettings},
      {"/sys/setting/save", &CloudService::saveSettings},
  };
  store_.seedIfEmpty(now());
}

std::int64_t CloudService::now() const { return clock_() + clockOffsetMs_; }

// Each draw of 32 bits yields eight digits, lowest four bits first. 24 digits take three draws;
// for 10, the second draw gives only two.
std::string CloudService::randomHex(std::size_t digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  while (text.size() < digits) {
    std::uint32_t bits = random_();
    for (int i = 0; i < 8 && text.size() < digits; ++i, bits >>= 4) text += hex[bits & 15];
  }
  return text;
}

// Formats local time in whole seconds. tm counts years from 1900 and months from 0, hence the
// corrections.
std::string CloudService::timeText(std::int64_t wallMs) const {
  const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

ServiceReply CloudService::handle(const ServiceRequest& request) {
  // Only names of this machine: a page elsewhere that rebinds its own name to 127.0.0.1
  // gets nothing from here.
  if (!loopbackName(header(request, "host"))) return plain(403, "forbidden host\n");
  // Without a "?", queryStart is npos and substr returns the whole target as the path.
  const auto queryStart = request.target.find('?');
  const std::string path = request.target.substr(0, queryStart);
  const std::string query = queryStart == std::string::npos ? "" : request.target.substr(queryStart + 1);

  // Whatever a handler throws, such as a JSON type error, becomes a 500 in the usual reply form
  // and does not reach the caller.
  try {
    // rfind with position 0 tests for a prefix. "/api/fitness/paid/data" goes on as "/paid/data".
    if (path.rfind(apiPrefix, 0) == 0) return api(request, path.substr(apiPrefix.size()), query);
    if (path.rfind("/control/", 0) == 0) return control(request, path);
    if (path == "/") return redirect("/phone");
    if (path == "/phone" || path.rfind("/phone/", 0) == 0) return phone(request, path, query);
    if (path.rfind("/avatar/", 0) == 0 || path.rfind("/cover/", 0) == 0) return picture(path);
  } catch (const std::exception& e) {
    return json({{"success", false}, {"msg", std::string("service error: ") + e.what()}, {"data", nullptr}}, 500);
  }
  return plain(404, "not found\n");
}

ServiceReply CloudService::api(const ServiceRequest& request, const std::string& path, const std::string& query) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  Json entry = {{"method", request.method}, {"target", request.target}, {"path", path}, {"headers", headers},
                {"body", request.body}};
  received_.push_back(std::move(entry));
  while (received_.size() > maxRecordedRequests) received_.pop_front();

  std::int64_t delayMs = 0;
  for (auto& fault : faults_) {
    if (fault.remaining <= 0 || (fault.path != path && fault.path != "*")) continue;
    --fault.remaining;
    if (fault.kind == "delay") {
      delayMs = fault.delayMs;
      break;
    }
    ServiceReply reply;
    if (fault.kind == "status") reply = json({{"success", false}, {"msg", fault.msg}, {"data", nullptr}}, fault.status);
    else if (fault.kind == "refuse") reply = refuse(fault.msg);
    else if (fault.kind == "non-json") reply = {200, "text/html", "<html><body>gateway error</body></html>", {}, 0, false};
    else if (fault.kind == "no-content") reply = {204, "application/json", "", {}, 0, false};
    else reply.dropConnection = true;  // "close"
    reply.delayMs = fault.delayMs;
    if (!fault.retryAfter.empty()) reply.headers.emplace_back("Retry-After", fault.retryAfter);
    return reply;
  }
  faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [](const Fault& f) { return f.remaining <= 0; }),
                faults_.end());

  auto operation = operations_.find(path);
  if (operation == operations_.end()) return json({{"success", false}, {"msg", "no such operation"}, {"data", nullptr}}, 404);
  Json body = Json::object();
  if (!request.body.empty()) {
    auto parsed = parseJson(request.body);
    if (!parsed || !parsed->is_object()) return refuse("request body is not a JSON object");
    body = std::move(*parsed);
  }
  ServiceReply reply = (this->*(operation->second))(request, body, query);
  reply.delayMs = delayMs;
  return reply;
}

std::optional<std::int64_t> CloudService::member(const ServiceRequest& request, const Json& claimedUserId,
                                                 ServiceReply& refusal) {
  auto userId = store_.sessionMember(header(request, "x-tambrel-token"), now());
  if (!userId) {
    refusal = refuseSession("登录已失效，请重新登录 (sign-in expired, please sign in again)");
    return std::nullopt;
  }
  if (!claimedUserId.is_null() && readInteger(claimedUserId) != userId) {
    refusal = refuseSession("无权访问该会员的数据 (no access to this member's data)");
    return std::nullopt;
  }
  return userId;
}

// The avatar has three forms: "-" leaves fileDynamic out altogether, an empty one gives an empty
// address, and anything else gives a link to the picture that this service draws.
Json CloudService::userRecord(const Member& m, const ServiceRequest& request) const {
  Json record = {{"userId", m.userId}, {"nickname", m.nickname}};
  if (m.avatar == "-") return record;
  // Built from the request's own Host header, so the link uses the name and port the client has
  // just reached.
  const std::string address =
      m.avatar.empty() ? "" : "http://" + header(request, "host") + "/avatar/" + std::to_string(m.userId) + ".svg";
  record["fileDynamic"] = {{"Avatar", address}};
  return record;
}

ServiceReply CloudService::initData(const ServiceRequest&, const Json&, const std::string&) {
  Json modes = trainingModes();
  // A real service promises no order.
  std::vector<Json> shuffled(modes.begin(), modes.end());
  // Shuffled anew on each call, so a client that relies on the order of the modes is soon found
  // out.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(random_()));
  return ok({{"settingInfo", visitorSettings()}, {"modeList", Json(shuffled)}});
}

// Needs no session, as this is where a sign-in begins. The creation time is stored because expiry
// is counted from it.
ServiceReply CloudService::queryScanCodeInfo(const ServiceRequest&, const Json&, const std::string&) {
  const std::string scanId = randomHex(24);
  store_.createScan(scanId, now());
  return ok({{"scanId", scanId}, {"status", "WAITING"}});
}

ServiceReply CloudService::pollingLoginInfo(const ServiceRequest& request, const Json& body, const std::string&) {
  const Json& scanId = field(body, "scanId");
  if (!scanId.is_string()) return refuse("scanId is required");
  auto code = store_.scan(scanId.get<std::string>());
  if (!code) return ok({{"scanId", scanId}, {"status", "INVALID"}});
  // Looked at before the expiry: a code confirmed in time still yields its token when the console
  // polls late.
  if (code->userId) {
    auto m = store_.member(*code->userId);
    if (!m) return ok({{"scanId", scanId}, {"status", "INVALID"}});
    Json settings = store_.settings(m->userId).value_or(visitorSettings());
    return ok({{"scanId", scanId},
               {"status", "LOGIN_SUCCESS"},
               {"token", code->token},
               {"expiresTime", code->tokenExpiresMs},
               {"userInfo", userRecord(*m, request)},
               {"settingInfo", settings}});
  }
  // At exactly the limit the code is over. With a limit of 60 seconds it still waits at 59,999 ms
  // and is INVALID at 60,000. confirmScan uses the same comparison, so both sides agree.
  if (now() - code->createdMs >= options_.scanExpirySeconds * 1000) return ok({{"scanId", scanId}, {"status", "INVALID"}});
  return ok({{"scanId", scanId}, {"status", "WAITING"}});
}

ServiceReply CloudService::queryPlanGroupList(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  Json groups = store_.planGroups(*userId, clamped(field(body, "limit"), 100, 0, 500),
                                  clamped(field(body, "offset"), 0, 0, 1'000'000));
  // Pictures are served here too; the console needs their full address.
  for (Json& group : groups) {
    // operator[] creates missing keys, so a group without a cover is sent with a null
    // CoverPicture. Only addresses that start with "/" get the host put in front; full ones stay
    // as they are.
    Json& cover = group["fileDynamic"]["CoverPicture"];
    if (cover.is_string() && cover.get<std::string>().rfind("/", 0) == 0)
      cover = "http://" + header(request, "host") + cover.get<std::string>();
  }
  return ok(groups);
}

ServiceReply CloudService::queryPlanList(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  const auto limit = clamped(field(body, "limit"), 100, 0, 500);
  const auto offset = clamped(field(body, "offset"), 0, 0, 1'000'000);
  if (field(body, "recordFlag") == true) return ok(store_.trainedPlans(*userId, limit, offset));
  auto groupId = readInteger(field(body, "planGroupId"));
  if (!groupId) return refuse("planGroupId is required");
  return ok(store_.groupPlans(*userId, *groupId, limit, offset));
}

ServiceReply CloudService::deletePlanGroup(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  const Json& planGroupId = field(body, "planGroupId");
  const std::string id = valueText(planGroupId);
  if (!store_.deleteGroup(*userId, id)) return refuse("计划组不存在 (no such plan group)");
  return ok(nullptr);
}

ServiceReply CloudService::queryHistoryList(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  auto planId = readInteger(field(body, "planId"));
  if (!planId) return refuse("planId is required");
  return ok(store_.statistics(*userId, *planId, clamped(field(body, "limit"), 10, 0, 100),
                              clamped(field(body, "offset"), 0, 0, 1'000'000)));
}

ServiceReply CloudService::trainingActionClose(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  auto planId = readInteger(field(body, "planId"));
  const Json& rows = field(body, "tableData");
  if (!planId) return refuse("planId is required");
  if (!rows.is_array() || !std::all_of(rows.begin(), rows.end(), [](const Json& r) { return r.is_object(); }))
    return refuse("tableData must be a list of result rows");
  if (!store_.closeTraining(*userId, *planId, rows, timeText(now()))) return refuse("计划不存在 (no such plan)");
  return ok(nullptr);
}

ServiceReply CloudService::trainingActionClose2(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  auto planId = readInteger(field(body, "planId"));
  if (!planId || !store_.closeWithoutResults(*userId, *planId)) return refuse("计划不存在 (no such plan)");
  return ok(nullptr);
}

ServiceReply CloudService::deleteCountPlanRecord(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  auto planId = readInteger(field(body, "planId"));
  auto repetition = readInteger(field(body, "data"));
  if (field(body, "dataType") != "deleteData" || !planId || !repetition || *repetition < 1)
    return refuse("expected {userId, planId, dataType \"deleteData\", data: repetition number}");
  if (!store_.recordDeletedRepetition(*userId, *planId, *repetition, now())) return refuse("计划不存在 (no such plan)");
  return ok(nullptr);
}

ServiceReply CloudService::querySettings(const ServiceRequest& request, const Json&, const std::string& query) {
  auto form = parseForm(query);
  // This operation takes the id from the query, where it is text. It is turned into a JSON number
  // so that member() can compare it like the others, and "7.5" fails there.
  auto claimed = parseNumber(form["userId"]);
  if (!claimed) return refuse("userId is required");
  ServiceReply refusal;
  auto userId = member(request, Json(*claimed), refusal);
  if (!userId) return refusal;
  Json settings = store_.settings(*userId).value_or(visitorSettings());
  // Set after the fallback, so a member without saved settings gets the visitor's values under
  // their own id.
  settings["userId"] = *userId;
  return ok(settings);
}

ServiceReply CloudService::saveSettings(const ServiceRequest& request, const Json& body, const std::string&) {
  ServiceReply refusal;
  auto userId = member(request, field(body, "userId"), refusal);
  if (!userId) return refusal;
  const Json& unit = field(body, "powerUnit");
  if (!unit.is_null() && unit != "kg" && unit != "lb") return refuse("powerUnit must be \"kg\" or \"lb\"");
  // The body is stored as sent, including fields this service does not know; only powerUnit is
  // checked. The session's id replaces whatever userId the body had.
  Json record = body;
  record["userId"] = *userId;
  store_.saveSettings(*userId, record);
  return ok(nullptr);
}

ServiceReply CloudService::control(const ServiceRequest& request, const std::string& path) {
  // A cross-site page cannot send a JSON body here without a preflight this service never answers.
  if (request.method == "POST" && header(request, "content-type").rfind("application/json", 0) != 0)
    return plain(415, "control requests are JSON\n");
  Json body = Json::object();
  if (!request.body.empty()) {
    auto parsed = parseJson(request.body);
    if (!parsed || !parsed->is_object()) return plain(400, "body is not a JSON object\n");
    body = std::move(*parsed);
  }
  if (path == "/control/faults" && request.method == "POST") {
    Fault fault;
    fault.path = textOr(field(body, "path"), "*");
    fault.kind = textOr(field(body, "kind"), "status");
    static const std::vector<std::string> kinds = {"status", "refuse", "non-json", "no-content", "delay", "close"};
    if (std::find(kinds.begin(), kinds.end(), fault.kind) == kinds.end()) return plain(400, "unknown fault kind\n");
    fault.remaining = static_cast<int>(clamped(field(body, "count"), 1, 1, 1'000'000));
    fault.status = static_cast<int>(clamped(field(body, "status"), 500, 100, 599));
    fault.delayMs = clamped(field(body, "delayMs"), fault.kind == "delay" ? 1000 : 0, 0, 600'000);
    fault.msg = textOr(field(body, "msg"), "服务繁忙 (service busy)");
    // Only digits and the characters of an HTTP date, so the header stays one line.
    if (const Json& after = field(body, "retryAfter"); after.is_string()) {
      const std::string text = after.get<std::string>();
      if (text.size() > 64 || text.find_first_not_of("0123456789 ,:ADFJMNOSTWabceghilnoprtuvy") != std::string::npos)
        return plain(400, "retryAfter is seconds or an HTTP date\n");
      fault.retryAfter = text;
    }
    faults_.push_back(std::move(fault));
    return ok(nullptr);
  }
  if (path == "/control/faults" && request.method == "DELETE") {
    faults_.clear();
    return ok(nullptr);
  }
  if (path == "/control/requests" && request.method == "GET") return ok(Json(std::vector<Json>(received_.begin(), received_.end())));
  if (path == "/control/requests" && request.method == "DELETE") {
    received_.clear();
    return ok(nullptr);
  }
  if (path == "/control/sessions/expire" && request.method == "POST") {
    store_.expireSessions(now());
    return ok(nullptr);
  }
  if (path == "/control/clock" && request.method == "POST") {
    clockOffsetMs_ += clamped(field(body, "advanceSeconds"), 0, 0, 365LL * 24 * 3600) * 1000;
    return ok(nullptr);
  }
  return plain(404, "not found\n");
}

// Returns the text of the problem, or nothing on success; the two phone functions below do the
// same.
std::optional<std::string> CloudService::confirmScan(const std::string& scanId, std::int64_t userId) {
  auto code = store_.scan(scanId);
  if (!code) return "没有这个扫码 (unknown scan code)";
  // A second confirmation would issue another token and could change the member behind a code the
  // console may already have used.
  if (code->userId) return "扫码已确认 (this code was already confirmed)";
  if (now() - code->createdMs >= options_.scanExpirySeconds * 1000) return "二维码已过期 (the code has expired)";
  if (!store_.member(userId)) return "没有这个会员 (unknown member)";
  // The token is created here but handed out only by pollingLoginInfo, which reads it from the
  // scan code.
  store_.confirmScan(scanId, userId, randomHex(48), now() + options_.tokenLifetimeSeconds * 1000);
  return std::nullopt;
}

std::optional<std::string> CloudService::addPlanFromPhone(const std::map<std::string, std::string>& form) {
  auto get = [&form](const std::string& name) { return formValue(form, name); };
  auto userId = parseNumber(get("userId"));
  if (!userId || !store_.member(static_cast<std::int64_t>(*userId))) return "没有这个会员 (unknown member)";
  const auto uid = static_cast<std::int64_t>(*userId);
  NewPlan plan;
  plan.planType = get("planType");
  static const std::vector<std::string> types = {"M01", "M02", "M03", "M04", "M05", "M06", "M07", "M08"};
  if (std::find(types.begin(), types.end(), plan.planType) == types.end()) return "unknown mode";
  auto total = parseNumber(get("totalCount"));
  // The range is checked before the fraction is cut off: 12.7 becomes 12, but 0.5 and 300.5 are
  // refused.
  if (!total || *total < 1 || *total > 300) return "the target count must be 1 to 300";
  plan.totalCount = static_cast<std::int64_t>(*total);
  plan.powerIn = optionalNumber(form, "powerIn");
  plan.powerOut = optionalNumber(form, "powerOut");
  plan.speedIn = optionalNumber(form, "speedIn");
  plan.speedOut = optionalNumber(form, "speedOut");
  plan.elasticRatio = optionalNumber(form, "elasticRatio");
  plan.resistanceRatio = optionalNumber(form, "resistanceRatio");
  std::int64_t groupId = 0;
  const std::string newGroup = get("newGroup");
  // A new name wins over a chosen group. The mode and the count have been checked by now, so a
  // mistake in them does not leave an empty group behind.
  if (!newGroup.empty()) {
    // size() counts bytes, and a Chinese character takes three in UTF-8, so 60 allows 20 of them.
    if (newGroup.size() > 60) return "the group name is too long";
    groupId = store_.addGroup(uid, newGroup, get("groupMode").substr(0, 60));
  } else if (auto chosen = parseNumber(get("groupId"))) {
    groupId = static_cast<std::int64_t>(*chosen);
  } else {
    return "choose a group or name a new one";
  }
  // A groupId from the form is not checked here; the store turns down a group that does not belong
  // to the member.
  if (!store_.addPlan(uid, groupId, plan, timeText(now()))) return "that group is not the member's";
  return std::nullopt;
}

// Reads pgName and mode, whereas the plan form calls the same two things newGroup and groupMode.
std::optional<std::string> CloudService::addGroupFromPhone(const std::map<std::string, std::string>& form) {
  auto get = [&form](const std::string& name) { return formValue(form, name); };
  auto userId = parseNumber(get("userId"));
  if (!userId || !store_.member(static_cast<std::int64_t>(*userId))) return "没有这个会员 (unknown member)";
  const std::string name = get("pgName");
  if (name.empty()) return "the group needs a name";
  if (name.size() > 60 || get("mode").size() > 60) return "the group name is too long";
  store_.addGroup(static_cast<std::int64_t>(*userId), name, get("mode"));
  return std::nullopt;
}

ServiceReply CloudService::phone(const ServiceRequest& request, const std::string& path, const std::string& query) {
  if (request.method == "GET" && path == "/phone") {
    auto form = parseForm(query);
    auto chosen = parseNumber(form["member"]);
    PhonePageData data;
    data.members = store_.members();
    data.chosenMember = chosen ? static_cast<std::int64_t>(*chosen) : (data.members.empty() ? 0 : data.members[0].userId);
    data.groups = store_.groupNames(data.chosenMember);
    data.records = store_.trainingRecords(data.chosenMember, 20);
    for (const auto& code : store_.waitingScans(now() - options_.scanExpirySeconds * 1000))
      data.waitingScans.emplace_back(code.scanId, (now() - code.createdMs) / 1000);
    data.note = form["note"];
    return {200, "text/html; charset=utf-8", renderPhonePage(data), {}, 0, false};
  }
  if (request.method != "POST") return plain(405, "method not allowed\n");
  if (!loopbackOrigin(header(request, "origin"))) return plain(403, "forbidden origin\n");

  const bool wantsJson = header(request, "content-type").rfind("application/json", 0) == 0;
  std::map<std::string, std::string> form;
  if (wantsJson) {
    auto parsed = parseJson(request.body);
    if (!parsed || !parsed->is_object()) return refuse("body is not a JSON object");
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
      form[it.key()] = valueText(it.value());
  } else {
    form = parseForm(request.body);
  }

  std::optional<std::string> problem;
  std::string done;
  if (path == "/phone/confirm") {
    auto userId = parseNumber(form["userId"]);
    problem = userId ? confirmScan(form["scanId"], static_cast<std::int64_t>(*userId))
                     : std::optional<std::string>("choose a member");
    done = "已确认登录 (login confirmed)";
  } else if (path == "/phone/plan") {
    problem = addPlanFromPhone(form);
    done = "计划已添加 (plan added)";
  } else if (path == "/phone/group") {
    problem = addGroupFromPhone(form);
    done = "计划组已添加 (plan group added)";
  } else {
    return plain(404, "not found\n");
  }
  if (wantsJson) return problem ? refuse(*problem) : ok(nullptr);
  return redirect("/phone?member=" + urlEncode(form["userId"]) + "&note=" + urlEncode(problem.value_or(done)));
}

ServiceReply CloudService::picture(const std::string& path) {
  const bool avatar = path.rfind("/avatar/", 0) == 0;
  // The prefixes are 8 and 7 characters long: "/cover/12.svg" leaves "12.svg", from which the id
  // 12 is read.
  const std::string name = path.substr(avatar ? 8 : 7);
  auto id = parseNumber(name.substr(0, name.find('.')));
  // At least five characters means that something stands before ".svg".
  if (!id || name.size() < 5 || name.substr(name.size() - 4) != ".svg") return plain(404, "not found\n");
  // The colour depends on the id alone, so a picture looks the same on every request. For id 12,
  // 12 * 47 = 564, which leaves a hue of 204.
  const int hue = static_cast<int>(*id * 47) % 360;
  std::string svg;
  if (avatar) {
    // An unknown member still gets a picture, with "?" in place of the initial, so the link never
    // breaks the page.
    auto m = store_.member(static_cast<std::int64_t>(*id));
    const std::string initial = m && !m->nickname.empty() ? htmlEscape(m->nickname.substr(0, 1)) : "?";
    svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 120 120'><circle cx='60' cy='60' r='60' fill='hsl(" +
          std::to_string(hue) + ",60%,45%)'/><text x='60' y='78' font-size='54' text-anchor='middle' fill='#fff' "
          "font-family='sans-serif'>" + initial + "</text></svg>";
  } else {
    svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 300 300'><rect width='300' height='300' fill='hsl(" +
          std::to_string(hue) + ",55%,35%)'/><path d='M40 220 L110 120 L160 180 L200 140 L260 220 Z' "
          "fill='#ff7d43' opacity='0.85'/><circle cx='220' cy='80' r='26' fill='#feba11'/></svg>";
  }
  return {200, "image/svg+xml", svg, {}, 0, false};
}

}  // namespace velmork::clouddev
