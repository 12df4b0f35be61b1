// A whole console (login, home, settings, training, the cloud outbox) driven by a script: each
// input is a list of steps (a member's touch on any screen of the stack, a machine frame, an
// answer to one of the cloud calls waiting, time going by, the machine link dropping, the store
// refusing writes, a restart with an odd value left in the store), on the manual loop and a store
// that fails on command. Beside the sanitizers it checks what must hold whatever comes:
// - the view the page builds from the console's changes is the whole view of that moment;
// - every list the console stores stays within its cap;
// - nothing goes to the cloud's result calls that was not first in the outbox (stored, or held
//   for the run where the disk refused it);
// - what the stored outbox holds is still there after a restart.
// A broken property aborts with a line that names it, so libFuzzer keeps the script.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/cloud_outbox.hpp"
#include "cloud/scripted_http_client.hpp"
#include "cloud/toast_sink.hpp"
#include "console_rig.hpp"
#include "core/console_app.hpp"
#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "support/shell_screens.hpp"
#include "core/view_diff.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "pages/home/home_controller.hpp"
#include "pages/home/setting_controller.hpp"
#include "pages/login/login_controller.hpp"
#include "pages/training/training_controller.hpp"
#include "platform/fake/fake_platform.hpp"

namespace {

using namespace velmork;

[[noreturn]] void broken(const std::string& property) {
  std::fprintf(stderr, "whole console: property broken: %s\n", property.c_str());
  std::abort();
}

// The script. Past its end every byte reads as 0, so a short input is a short session.
class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t pick(std::size_t count) { return count == 0 ? 0 : byte() % count; }
  std::string text(std::size_t longest) {
    const std::size_t length = std::min<std::size_t>(pick(longest + 1), size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Keys whose stored lists have caps, with the cap.
const std::map<std::string, std::size_t, std::less<>> listCaps{
    {"cloudOutbox", CloudOutbox::capacity},
    {"cloudUndelivered", CloudOutbox::undeliverableCapacity},
    {"trainHistoryList", LocalState::maxTrainHistory},
};

// A store that refuses writes on command and may hold anything a disk could: it outlives every
// console of one script, as the state folder outlives the program.
class HostileStore final : public KeyValueStore {
 public:
  std::optional<std::string> read(std::string_view key) override {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool write(std::string_view key, std::string_view value) override {
    if (refuses(key)) return false;
    checkCap(key, value);
    values.insert_or_assign(std::string(key), std::string(value));
    return true;
  }
  bool writeAll(const std::vector<std::pair<std::string, std::string>>& pairs) override {
    for (const auto& [key, value] : pairs) {
      if (refuses(key)) return false;
    }
    for (const auto& [key, value] : pairs) {
      checkCap(key, value);
      values.insert_or_assign(key, value);
    }
    return true;
  }
  bool remove(const std::vector<std::string>& keys) override {
    for (const auto& key : keys) {
      if (refuses(key)) return false;
    }
    for (const auto& key : keys) values.erase(key);
    return true;
  }

  Json stored(std::string_view key) {
    const auto text = read(key);
    if (!text) return nullptr;
    auto value = parseJson(*text);
    return value ? std::move(*value) : Json(nullptr);
  }

  std::map<std::string, std::string, std::less<>> values;
  int failNext = 0;      // the next this-many writes fail
  bool failAll = false;  // a full disk: every write fails until this is cleared

 private:
  bool refuses(std::string_view) {
    if (failAll) return true;
    if (failNext > 0) {
      --failNext;
      return true;
    }
    return false;
  }
  static void checkCap(std::string_view key, std::string_view value) {
    std::size_t limit = 0;
    if (const auto cap = listCaps.find(key); cap != listCaps.end()) limit = cap->second;
    else if (key.starts_with("memberTrainHistoryList.")) limit = LocalState::maxMemberTrainHistory;
    else return;
    const auto list = parseJson(value);
    if (list && list->is_array() && list->size() > limit) {
      broken(std::string(key) + " was stored with " + std::to_string(list->size()) + " entries, over its cap of " +
             std::to_string(limit));
    }
  }
};

// The calls whose results the outbox must hold before they go.
bool resultCall(std::string_view path) {
  return path == "/paid/data" || path == "/TrainingAction/close" || path == "/TrainingAction/close2";
}

// The scripted cloud, watched: a result call must be in the outbox as it is sent, on the disk or,
// where the disk refused it, in what local state holds for the run.
class WatchedHttp final : public HttpClient {
 public:
  WatchedHttp(ScriptedHttpClient& inner, HostileStore& store, LocalState& state, std::string base)
      : inner_(inner), store_(store), state_(state), base_(std::move(base)) {}

  HttpRequestId send(HttpRequest request, HttpDone done) override {
    const std::string path = request.url.rfind(base_, 0) == 0 ? request.url.substr(base_.size()) : request.url;
    if (resultCall(path)) checkKept(path, request);
    const HttpRequestId id = inner_.send(std::move(request), std::move(done));
    pending.emplace_back(id, path);
    return id;
  }
  void cancel(HttpRequestId id) override {
    inner_.cancel(id);
    std::erase_if(pending, [id](const auto& p) { return p.first == id; });
  }

  std::vector<std::pair<HttpRequestId, std::string>> pending;  // sent, not yet answered

 private:
  static bool holds(const Json& outbox, const std::string& path, const HttpRequest& request) {
    if (!outbox.is_array()) return false;
    for (const Json& entry : outbox) {
      if (field(entry, "url") != path) continue;
      const bool hasData = entry.is_object() && entry.contains("data");
      if (!hasData && !request.body) return true;
      if (hasData && request.body && toText(entry["data"]) == *request.body) return true;
    }
    return false;
  }
  void checkKept(const std::string& path, const HttpRequest& request) {
    if (holds(store_.stored("cloudOutbox"), path, request) || holds(state_.getCloudOutbox(), path, request)) return;
    broken(path + " went to the cloud without being in the outbox");
  }

  ScriptedHttpClient& inner_;
  HostileStore& store_;
  LocalState& state_;
  std::string base_;
};

struct LinkAdapter final : LinkReconnect {
  MachineLink& link;
  explicit LinkAdapter(MachineLink& l) : link(l) {}
  void nrconnect() override { link.nrconnect(); }
  double messagesPerSecond() const override { return link.messagesPerSecond(); }
};

// The page as the console's messages leave it: the whole view, then each change applied.
struct PageCopy {
  std::optional<std::uint64_t> seq;
  Json view;  // {stack, toast, global}
  std::uint64_t round = 0;

  void take(Json message) {
    if (message.contains("round")) round = std::max(round, message["round"].get<std::uint64_t>());
    const std::uint64_t next = message["seq"].get<std::uint64_t>();
    if (message.contains("changes")) {
      if (!seq || field(message, "base") != Json(*seq)) broken("a change message names a base the page does not have");
      if (!applyViewChanges(view, message["changes"])) broken("a change finds no place in the page's view");
    } else {
      view = Json{{"stack", message["stack"]}, {"toast", message["toast"]}, {"global", message["global"]}};
    }
    seq = next;
  }
};

constexpr std::string_view cloudRoot = "http://127.0.0.1:7500";

struct Console {
  Console(HostileStore& store, std::int64_t wallStart) : loop(wallStart), keyValues(store) {
    app.setViewSink([this](Json message) { page.take(std::move(message)); });
    app.setRoundEnd([this] { roundEnded(); });
    app.start();
    app.onLaunch();
    app.onShow();
    app.pageReady();
    transport.accept();
    settle();
  }

  // The whole view now, as the console's whole publish builds it.
  Json wholeView() {
    Json stack = Json::array();
    for (const ScreenInstance& screen : app.navigator().stack()) {
      Json params = Json::object();
      for (const auto& [name, value] : screen.route.params) params[name] = value;
      Json view = screen.controller ? screen.controller->view() : Json::object();
      Json entry = Json::object();
      entry["id"] = screen.id;
      entry["route"] = screen.route.path;
      entry["params"] = std::move(params);
      entry["view"] = view.is_object() ? std::move(view) : Json::object();
      stack.push_back(std::move(entry));
    }
    Json toast = nullptr;
    if (const auto& shown = app.toast().current()) {
      toast = Json{{"id", shown->id}, {"text", shown->text}};
      if (!shown->icon.empty()) toast["icon"] = shown->icon;
    }
    return Json{{"stack", std::move(stack)}, {"toast", std::move(toast)}, {"global", app.globalView()}};
  }

  // At the end of a round the console has published everything it holds, so the page's copy
  // must be the whole view of that moment.
  void roundEnded() {
    const Json whole = wholeView();
    if (page.view != whole) {
      broken("the view built from changes is not the whole view:\n  page:  " + toText(page.view) +
             "\n  whole: " + toText(whole));
    }
  }

  // The page confirms each round it took, as the real page does once it has applied it.
  void settle() {
    loop.runReady();
    for (int i = 0; i < 8 && confirmed < page.round; ++i) {
      confirmed = page.round;
      app.pageApplied(Json{{"round", confirmed}});
      loop.runReady();
    }
  }

  // A page that comes anew (a reload, a second window) gets the whole view.
  void reconnectPage() {
    app.pageReady();
    settle();
  }

  ManualLoop loop;
  HostileStore& keyValues;
  LocalState cache{keyValues, 7};
  ScriptedHttpClient scripted{loop};
  WatchedHttp http{scripted, keyValues, cache, std::string(cloudRoot) + std::string(CloudClient::apiPath)};
  std::uint64_t confirmed = 0;
  fuzzing::QuietToasts toasts;
  CloudClient cloud{loop, http, cache, toasts, std::string(cloudRoot)};
  CloudApi api{cloud};
  CloudOutbox outbox{loop, cloud, cache};
  LiveStore store;
  FakeMachineTransport transport{loop};
  MachineLink link{loop, transport, store, cache, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  LinkAdapter adapter{link};
  fuzzing::CloudLaunch launch{api.user};
  fuzzing::SilentErrors errors;
  FakeClipboard clipboard;
  FakeSound sound;
  FakeKeepAwake keepAwake;
  PageCopy page;
  ConsoleApp app{ConsoleParts{
      loop, cache, [this]() -> LinkReconnect& { return adapter; }, [this] { return store.global().time("heart"); },
      launch, errors,
      [this](ConsoleServices& services) {
        services.navigator.setFactory(routes::login, [this, &services](const Route&) {
          return std::make_unique<LoginController>(services, api.user);
        });
        services.navigator.setFactory(routes::home, [this, &services](const Route& route) {
          return std::make_unique<HomeController>(services, HomeParts{link, store, api, outbox, clipboard, sound, {}},
                                                  route);
        });
        services.navigator.setFactory(routes::setting, [this, &services](const Route&) {
          return std::make_unique<SettingController>(services, SettingParts{link, store, api, "0.0.0"});
        });
        services.navigator.setFactory(routes::training, [this, &services](const Route& route) {
          return std::make_unique<TrainingController>(
              services, TrainingParts{link, store, outbox, clipboard, sound, keepAwake, {}}, route);
        });
        registerShellScreens(services);
        outbox.start();
      },
      {}}};
};

// Values a peer or a disk could hand over where a number or a text is expected.
Json oddValue(Script& script) {
  switch (script.pick(16)) {
    case 0: return 1e300;
    case 1: return -1e300;
    case 2: return -1;
    case 3: return 0;
    case 4: return 9223372036854775807LL;
    case 5: return 18446744073709551615ULL;
    case 6: return 0.5;
    case 7: return 9007199254740993.0;
    case 8: return "";
    case 9: return "tok\r\nx";
    case 10: return std::string(300, 'w');
    case 11: return true;
    case 12: return nullptr;
    case 13: return Json::array();
    case 14: return Json::object();
    default: return script.text(24);
  }
}

// Changes a few leaves of a plausible value into odd ones.
void mutate(Json& value, Script& script) {
  std::vector<Json*> leaves;
  auto collect = [&](auto&& self, Json& at) -> void {
    if (at.is_object() || at.is_array()) {
      for (Json& item : at) self(self, item);
    } else {
      leaves.push_back(&at);
    }
  };
  collect(collect, value);
  for (std::size_t n = script.pick(4); n > 0 && !leaves.empty(); --n) *leaves[script.pick(leaves.size())] = oddValue(script);
}

Json parsed(std::string_view text) { return *parseJson(text); }

// A plausible answer for each call the console makes, for the fuzzer to bend.
Json plausibleData(const std::string& path) {
  if (path == "/paid/init/data") {
    return parsed(
        R"({"fitnessModeList":[{"uniqueCode":"M01","code":1,"name":"Test","factor":{"powerIn":{"defaultVal":20,"minVal":1,"maxVal":100}},"relation":[]},{"uniqueCode":"M03","code":3,"name":"Concentric","factor":{"powerIn":{"defaultVal":20,"minVal":1,"maxVal":100},"powerOut":{"defaultVal":20,"minVal":1,"maxVal":100}}},{"uniqueCode":"M05","code":5,"name":"Elastic"}],"touristSettingInfo":{"powerUnit":"kg","sysMode":"auto","startIn":100,"startOut":800,"startPositionFlag":true,"inertiaCompensationFlag":false,"inertiaCompensationLevel":2}})");
  }
  if (path == "/generate/scan/id") return parsed(R"({"scanId":"s-1","url":"https://example.invalid/scan?id=s-1","status":"WAITING"})");
  if (path == "/query/login/info") {
    return parsed(
        R"({"status":"LOGIN_SUCCESS","token":"tok","expiresTime":"2030-01-01 00:00:00","userInfo":{"userId":42,"nickName":"Ann","avatar":""},"settingInfo":{"powerUnit":"lb","startIn":120,"startOut":700,"sysMode":"auto"}})");
  }
  if (path.rfind("/fitnessPlanGroup/list", 0) == 0) {
    return parsed(
        R"([{"planGroupId":1,"planGroupName":"Legs","planList":[{"planId":7,"planType":"M03","totalCount":12,"currentCount":2,"powerIn":30,"powerOut":25,"userId":42}]}])");
  }
  if (path.rfind("/fitnessPlan/", 0) == 0) {
    return parsed(
        R"([{"planId":7,"planType":"M03","totalCount":12,"currentCount":2,"powerIn":30,"powerOut":25,"userId":42,"createTime":"2026-12-31 10:00:00"}])");
  }
  if (path.rfind("/recordStatistics/", 0) == 0) {
    return parsed(
        R"([{"planId":7,"type":"power","trainingBeginTime":"2026-12-31 10:00:00","trainingEndTime":"2026-12-31 10:05:00","totalCount":12}])");
  }
  return nullptr;
}

HttpOutcome cloudAnswer(const std::string& path, Script& script) {
  switch (script.pick(12)) {
    case 0:
    case 1:
    case 2:
    case 3: {
      Json data = plausibleData(path);
      if (script.pick(2) == 0) mutate(data, script);
      return HttpOutcome::reply(200, toText(Json{{"success", true}, {"msg", ""}, {"data", std::move(data)}}));
    }
    case 4: {
      static const std::string longMessage(5000, 'm');
      const int codes[] = {500, 401, 403, 0};
      Json msg = script.pick(3) == 0 ? Json(longMessage) : oddValue(script);
      return HttpOutcome::reply(200, toText(Json{{"success", false}, {"code", codes[script.pick(4)]}, {"msg", msg}}));
    }
    case 5: return HttpOutcome::reply(500, "");
    case 6: return HttpOutcome::reply(401, "");
    case 7: return HttpOutcome::reply(429, "");
    case 8: return HttpOutcome::reply(204, "");
    case 9: return HttpOutcome::reply(200, "<html>busy</html>");
    case 10: return HttpOutcome::failed("connection reset");
    default: return HttpOutcome::reply(200, script.text(64));
  }
}

Json machineFrame(Script& script) {
  static const std::vector<std::string> frames{
      R"({"dataType":"StatusInfo","dataIndex":12,"data":{"rule":{"isIn":1,"isOut":0,"countPlan":2,"realPos":412,"power":180.5,"speed":0.8,"pull":22.1,"pos":0.41,"coast":0.6,"energe":12,"rfd":900},"alarm":[{"name":"overTemp","level":1}]}})",
      R"({"dataType":"StatusInfo","data":{"rule":{"isIn":0,"isOut":1,"countPlan":3,"realPos":352.5,"power":-120,"speed":-1.2}}})",
      R"({"dataType":"PlanInfo","data":{"rule":{"countPlan":4,"maxPowerIn":320.5,"maxPowerOut":280,"avgPowerIn":200,"avgPowerOut":150,"maxSpeedIn":1.4,"maxSpeedOut":1.1,"avgSpeedIn":0.9,"avgSpeedOut":0.7,"maxRfdIn":900,"maxRfdOut":800}}})",
      R"({"dataType":"DeviceStatus","alarm":[{"name":"ropeJam"},{"name":"overTemp"}]})",
      R"({"dataType":"startTraining","result":"success"})",
      R"({"dataType":"startTraining","result":"setStartInEnd","data":350})",
      R"({"dataType":"startTraining","result":"setStartOutEnd","data":800})",
      R"({"dataType":"stopTraining","result":"success"})",
      R"({"dataType":"closeTraining","result":"success","data":[{"type":"power","targetVal":6500,"inVal":120.5,"outVal":80,"maxVal":300,"avgVal":100},{"type":"count","targetVal":16,"inVal":12}]})",
      R"({"dataType":"getIndex","result":"success","data":{"type":"startIn","position":120}})",
  };
  Json frame = parsed(frames[script.pick(frames.size())]);
  if (script.pick(2) == 0) mutate(frame, script);
  return frame;
}

const std::vector<std::string> words{
    "go", "choose", "close", "delete", "deleteConfirm", "deleteCancel", "refresh", "setting", "exitLogin",
    "exitModalConfirm", "exitModalCancel", "openUserMenu", "closeUserMenu", "openPanelMenu", "closePanelMenu",
    "switchTraining", "toggleMonitor", "setClipboardData", "onOkSocketUrlModal", "handleTitle", "goal", "count",
    "power", "powerIn", "powerOut", "speed", "pull", "pos", "coast", "energe", "rfd", "elasticRatio",
    "resistanceRatio", "finishVal", "changeModeX", "changeModeY", "appUpdate", "en", "zh", "kg", "lb", "auto",
    "M01", "M03", "M05", "M02", "startIn", "startOut", "next", "prev"};

// A text the screen would plausibly get: a known word, one from what the screen shows, or bytes.
std::string someText(Script& script, const Json& view) {
  switch (script.pick(4)) {
    case 0:
    case 1: return words[script.pick(words.size())];
    case 2: {
      std::vector<const Json*> texts;
      auto collect = [&](auto&& self, const Json& at) -> void {
        if (at.is_string()) texts.push_back(&at);
        else if (at.is_object() || at.is_array()) {
          for (const Json& item : at) self(self, item);
        }
      };
      collect(collect, view);
      if (!texts.empty()) return texts[script.pick(texts.size())]->get<std::string>();
      return "";
    }
    default: return script.text(16);
  }
}

Json someNumber(Script& script, bool integer) {
  const std::uint8_t b = script.byte();
  if (b < 160) return static_cast<int>(b % 40) - 4;
  if (!integer && b < 200) return (static_cast<int>(b) - 180) * 12.5;
  const Json odd = oddValue(script);
  return odd.is_number() ? odd : Json(b);
}

Json someArg(Script& script, ArgType type, const Json& view) {
  // Now and then an argument of the wrong kind, which the console must drop.
  if (script.pick(16) == 0) return oddValue(script);
  switch (type) {
    case ArgType::text: return someText(script, view);
    case ArgType::number: return someNumber(script, false);
    case ArgType::integer: return someNumber(script, true);
    case ArgType::boolean: return script.pick(2) == 0;
    case ArgType::array: return Json::array();
    case ArgType::object:
    case ArgType::any: {
      static const std::vector<std::string> keys{"index", "key", "panel", "card", "socketUrl", "planGroupId",
                                                 "planId", "value", "name", "totalCount", "type"};
      Json object = Json::object();
      for (std::size_t n = script.pick(4); n > 0; --n) {
        const std::string& key = keys[script.pick(keys.size())];
        object[key] = script.pick(2) == 0 ? someNumber(script, true) : Json(someText(script, view));
      }
      return object;
    }
  }
  return nullptr;
}

void pageAction(Console& console, Script& script) {
  const auto& stack = console.app.navigator().stack();
  if (stack.empty()) return;
  // Mostly the screen on top, as a member touches it; sometimes one under it (a late touch).
  const ScreenInstance& screen = script.pick(4) != 0 ? stack.back() : stack[script.pick(stack.size())];
  if (!screen.controller) return;
  const auto& actions = screen.controller->actions();
  if (actions.empty()) return;
  auto chosen = actions.begin();
  std::advance(chosen, static_cast<std::ptrdiff_t>(script.pick(actions.size())));
  const Json view = screen.controller->view();
  Json args = Json::object();
  for (const ArgSpec& spec : chosen->second.args) {
    if (!spec.required && script.pick(3) == 0) continue;
    args[spec.name] = someArg(script, spec.type, view);
  }
  console.app.pageAction(Json{{"screen", screen.route.path}, {"name", chosen->first}, {"args", std::move(args)}});
}

void answerCloud(Console& console, Script& script) {
  auto& pending = console.http.pending;
  if (pending.empty()) return;
  const auto [id, path] = pending[script.pick(pending.size())];
  std::erase_if(pending, [id = id](const auto& p) { return p.first == id; });
  console.scripted.answer(id, cloudAnswer(path, script));
}

// A value a disk could hold under a key the console reads at start.
void leaveOddValue(HostileStore& store, Script& script) {
  static const std::vector<std::string> keys{"token",        "userId",          "userInfo",   "settingInfo",
                                             "planInfo",     "fitnessModeList", "language",   "trainHistoryList",
                                             "cloudOutbox",  "cloudUndelivered", "touristSettingInfo",
                                             "tokenExpiresTime"};
  const std::string& key = keys[script.pick(keys.size())];
  switch (script.pick(5)) {
    case 0: store.values[key] = "{"; break;  // not JSON
    case 1: store.values[key] = toText(oddValue(script)); break;
    case 2: {
      Json value = key == "planInfo" ? parsed(R"({"planId":7,"planType":"M03","totalCount":12,"currentCount":2,"powerIn":30})")
                   : key == "cloudOutbox"
                       ? parsed(R"([{"id":3,"method":"post","url":"/paid/data","data":{"userId":42,"planId":7},"userId":42,"token":"tok"},{"id":"x","url":5},7,{"method":"post","url":"/TrainingAction/close","data":{"userId":42}}])")
                       : parsed(R"({"userId":42,"nickName":"Ann"})");
      mutate(value, script);
      store.values[key] = toText(value);
      break;
    }
    case 3: store.values[key] = script.text(32); break;
    default: store.values.erase(key); break;
  }
}

// Ids of the calls the store's outbox holds.
std::set<std::int64_t> storedCallIds(HostileStore& store) {
  std::set<std::int64_t> ids;
  const Json outbox = store.stored("cloudOutbox");
  if (!outbox.is_array()) return ids;
  for (const Json& entry : outbox) {
    if (!field(entry, "userId").is_number()) continue;
    if (const auto id = readInteger(field(entry, "id")); id && *id > 0) ids.insert(*id);
  }
  return ids;
}

void run(Script& script) {
  HostileStore store;
  std::int64_t wall = 1'800'000'000'000;
  auto console = std::make_unique<Console>(store, wall);
  for (int steps = 0; script.more() && steps < 400; ++steps) {
    switch (script.pick(16)) {
      case 0:
      case 1:
      case 2:
      case 3: pageAction(*console, script); break;
      case 4:
      case 5:
        if (console->transport.isOpen()) console->transport.deliver(toText(machineFrame(script)));
        break;
      case 6: console->transport.deliver(script.text(48)); break;
      case 7:
      case 8: answerCloud(*console, script); break;
      case 9: {
        static const std::int64_t waits[] = {1, 8, 16, 120, 500, 1100, 3000, 5000, 30000, 61000};
        console->loop.advance(waits[script.pick(10)]);
        break;
      }
      case 10:
        switch (script.pick(4)) {
          case 0: console->transport.breakConnection(); break;
          case 1: console->transport.peerClose(); break;
          case 2:
            if (console->transport.connecting()) console->transport.accept();
            break;
          default:
            if (console->transport.connecting()) console->transport.refuse();
            break;
        }
        break;
      case 11:
        if (script.pick(2) == 0) store.failNext = static_cast<int>(script.pick(6));
        else store.failAll = !store.failAll;
        break;
      case 12: {
        // A restart: what the stored outbox holds must still be there once the new console is up.
        const std::set<std::int64_t> before = storedCallIds(store);
        console.reset();
        const bool odd = script.pick(2) == 0;
        if (odd) leaveOddValue(store, script);
        wall += 3'600'000;
        console = std::make_unique<Console>(store, wall);
        if (!odd) {
          const std::set<std::int64_t> after = storedCallIds(store);
          for (std::int64_t id : before) {
            if (!after.contains(id)) broken("call " + std::to_string(id) + " of the stored outbox was lost in a restart");
          }
        }
        break;
      }
      case 13: console->reconnectPage(); break;
      default: console->loop.advance(ConsoleApp::displayPublishGapMs); break;
    }
    console->settle();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::setSink([](log::Level, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  run(script);
  return 0;
}
