#include "pages/home/home_controller.hpp"

#include "components/language_panel.hpp"
#include "core/log.hpp"
#include "link/machine_messages.hpp"

namespace velmork {
namespace {

// Read from two places: directly from a plan record, or from a mode's `factor` entries.
constexpr const char* parameterNames[] = {"powerIn", "powerOut", "speedIn", "speedOut", "elasticRatio",
                                          "resistanceRatio"};

// A missing "active" quietly gives panel 0; a value other than 0, 1 or 2, such as "7", gives panel
// 0 with a warning.
int panelFromRoute(const Route& route) {
  auto found = route.params.find("active");
  if (found == route.params.end()) return 0;
  const auto value = parseNumber(found->second);
  if (value && (*value == 0 || *value == 1 || *value == 2)) return static_cast<int>(*value);
  log::warn("home: unknown panel \"" + found->second + "\" asked for; showing the modes");
  return 0;
}

HeaderOptions homeHeaderOptions() {
  HeaderOptions options;
  options.showLeftFunction = true;
  return options;
}

}  // namespace

HomeController::HomeController(ConsoleServices& services, HomeParts parts, const Route& route)
    : services_(services),
      parts_(std::move(parts)),
      active_(panelFromRoute(route)),
      userId_(services.state.getUserId()),
      touristLoginFlag_(userId_ == 0),
      carousel_(services.state.getFitnessModeList()),
      exchange_(services.loop, parts_.link, parts_.store),
      header_(HeaderServices{services.loop, services.state, services.texts, parts_.store, parts_.link, parts_.clipboard,
                             parts_.sound, parts_.update},
              homeHeaderOptions(),
              HeaderEvents{
                  .switchTraining = [this](int panel) { switchPanel(panel); },
                  .navigateTo = [this](std::string_view url) { services_.navigator.navigateTo(url); },
                  .reLaunch = [this](std::string_view url) { services_.navigator.reLaunch(url); },
                  .appUpdate = [this] {
                    if (parts_.appUpdate) parts_.appUpdate();
                  },
                  .goal = {},
                  .beforeExitLogin = [this] { closeStoredPlan(); },
              },
              services.changed),
      history_(services, parts_.api.plan, GlobalModule::trainingCount),
      scope_(services.loop) {
  if (active_ == 2) plan_ = makePlanPanel();
  followSettingsUnit(touristLoginFlag_ ? services.state.getTouristSettingInfo() : services.state.getSettingInfo());
  registerActions();
  if (!touristLoginFlag_) {
    idle_ = std::make_unique<IdleSignOut>(services.loop, parts_.idle,
                                          IdleEvents{
                                              .mayAct = [this] { return mayBeSignedOutIdle(); },
                                              .changed = services.changed,
                                              // The sign-out replaces this screen: in a turn of
                                              // its own, not inside the timer that asked for it.
                                              .signOut = [this] { scope_.post([this] { header_.signOut(); }); },
                                          });
  }
  messageClaim_ = parts_.link.onMsg(
      scope_.guard([this](const Json& message, MachineLink&) { onMachineMessage(message); }));
  scope_.onEnd([this] {
    exchange_.end();
    parts_.link.releaseMsg(messageClaim_);
  });
  onShow();
}

HomeController::~HomeController() = default;

void HomeController::registerActions() {
  addAction("start", {}, [this](const Json&) {
    services_.tapGuard.guard(scope_.guard([this] {
                               if (const Json* card = carousel_.frontCard()) tapGo(*card, nullptr);
                             }),
                             tapWindowMs);
  });
  // `card`: the card the touch began on, as the page hit it; without one the gesture is ignored.
  // While a start is waiting the stack stays as it was started, whatever the page sends.
  addAction("touchStart", {{"x", ArgType::number}, {"y", ArgType::number}, {"card", ArgType::any, false}},
            [this](const Json& args) {
              if (stopStartingFlag_) return;
              carousel_.touchStart(args["x"].get<double>(), args["y"].get<double>(),
                                   args.contains("card") ? args["card"] : Json(nullptr));
            });
  addAction("touchMove", {{"x", ArgType::number}, {"y", ArgType::number}}, [this](const Json& args) {
    if (stopStartingFlag_) return;
    carousel_.touchMove(args["x"].get<double>(), args["y"].get<double>());
  });
  addAction("touchEnd", {}, [this](const Json&) { carousel_.touchEnd(); });
  // Any touch on the screen, as the page saw it: the idle wait starts again.
  addAction("touch", {}, [this](const Json&) {
    if (idle_) idle_->activity();
  });
  addAction("staySignedIn", {}, [this](const Json&) {
    if (idle_) idle_->activity();
  });
  addAction("startRetry", {}, [this](const Json&) { retryStart(); });
  addAction("startCancel", {}, [this](const Json&) { cancelStart(); });
  addAction("i18nTap", {{"language", ArgType::text}}, [this](const Json& args) {
    if (!i18nTap(services_.texts, args["language"])) log::warn("home: unknown language asked for; ignored");
  });
  addAction("plan", {{"name", ArgType::text}, {"args", ArgType::object, false}}, [this](const Json& args) {
    const std::string name = args["name"].get<std::string>();
    if (!plan_ || !plan_->act(name, args.contains("args") ? args["args"] : Json::object())) {
      log::warn("home: plan panel action \"" + name + "\" refused");
    }
  });
  addAction("history", {{"name", ArgType::text}, {"args", ArgType::object, false}}, [this](const Json& args) {
    const std::string name = args["name"].get<std::string>();
    if (!history_.act(name, args.contains("args") ? args["args"] : Json::object())) {
      log::warn("home: history panel action \"" + name + "\" refused");
    }
  });
  addAction("header", {{"name", ArgType::text}, {"args", ArgType::any, false}}, [this](const Json& args) {
    const std::string name = args["name"].get<std::string>();
    if (!header_.act(name, args.contains("args") ? args["args"] : Json::object())) {
      log::warn("home: header action \"" + name + "\" refused");
    }
  });
}

bool HomeController::mayBeSignedOutIdle() const {
  // A start waiting, a pop-up or an alarm is something happening; so is any screen over this one.
  const bool alarm = alarmList_.is_array() && !alarmList_.empty();
  return !covered_ && !stopStartingFlag_ && !history_.historyDetailShow() && !alarm;
}

void HomeController::onShow() {
  covered_ = false;
  if (idle_) idle_->activity();
  // Back to Idle: only a machine reply could end an overlay left standing without its checks.
  // A start reply that still comes opens the training screen all the same.
  exchange_.stop();
  if (stopStartingFlag_) {
    stopStartingFlag_ = false;
    services_.changed();
  }
  closeStoredPlan();
}

void HomeController::onHide() {
  covered_ = true;
  closeStoredPlan();
}

void HomeController::onLaunchData() {
  // Cards already shown stay as they are: a list swapped under a gesture or a start would turn
  // the stack or change the mode under the member's finger.
  const Json modes = services_.state.getFitnessModeList();
  if (carousel_.size() == 0 && modes.is_array() && !modes.empty()) carousel_ = ModeCarousel(modes);
  if (plan_) plan_->modesArrived(modes);
  services_.changed();
}

// The console-wide unit is the unit of the settings record the machine is given, so the boxes,
// the gauges and the machine agree; it would otherwise keep the last member's choice for
// whoever comes next (a visitor after an exit login).
void HomeController::followSettingsUnit(const Json& settings) {
  const Json& unit = field(settings, "powerUnit");
  const std::string next = unit == "lb" ? "lb" : "kg";
  if (unit.is_string() && unit != "kg" && unit != "lb") {
    log::warn("home: settings name an unknown unit; showing kilograms");
  }
  if (services_.global.powerUnit == next) return;
  services_.global.powerUnit = next;
  services_.changed();
}

void HomeController::closeStoredPlan() {
  const Json plan = services_.state.getPlanInfo();
  if (!plan.is_object()) return;
  // The close goes in the session of the plan's member, never in whoever's is open now: a
  // visitor's would be refused, another member's would touch data not theirs. A plan of a
  // member who is not signed in waits in the outbox for that member.
  const auto planMember = readNumber(field(plan, "userId"));
  const std::int64_t member = planMember && *planMember > 0 && *planMember < 9e15 ? static_cast<std::int64_t>(*planMember)
                                                                                   : services_.state.getUserId();
  parts_.outbox.sendFor(member, cloudcalls::trainingActionClose2(field(plan, "userId"), field(plan, "planId")),
                        CloudOutbox::Ends::activePlan);
  services_.state.setPlanInfo(nullptr);
}

// The panel's callback holds `this`; that works because the controller owns the panel through
// `plan_`. It leads a "GO!" tap back into `tapGo()` with both the mode and the plan.
std::unique_ptr<PlanPanel> HomeController::makePlanPanel() {
  return std::make_unique<PlanPanel>(services_, parts_.api.plan,
                                     [this](const Json& rule, const Json& plan) { tapGo(rule, plan); });
}

void HomeController::switchPanel(int panel) {
  // Asking for panel 2 while it is already open keeps the existing panel, and with it the chosen
  // group.
  if (panel == 2 && active_ != 2) plan_ = makePlanPanel();
  if (panel != 2) plan_.reset();
  // The results of a plan set reach the service while this screen loads, so the list asked for
  // then may lack the set just trained: opening the panel asks again.
  if (panel == 1 && active_ != 1) history_.queryTrainHistoryList();
  active_ = panel;
  services_.changed();
}

void HomeController::tapGo(const Json& rule, const Json& plan) {
  // One start at a time: a second one would replace `currentRule` and the stored plan while the
  // machine runs the first, and the training screen would open on the wrong mode.
  if (stopStartingFlag_) {
    log::info("home: a start is already waiting; a further start is ignored");
    return;
  }
  if (!parts_.store.global().getSocketStartFlag()) {
    openTrainingPage("failed2");
    return;
  }
  // A plan record left by an earlier plan start that failed would lend its planId to this set.
  if (plan.is_null()) closeStoredPlan();

  startCancelled_ = false;
  currentRule_ = rule;
  const Json settings = touristLoginFlag_ ? services_.state.getTouristSettingInfo() : services_.state.getSettingInfo();
  followSettingsUnit(settings);

  Json parameters = {{"code", field(rule, "code")},
                     {"testMode", field(rule, "uniqueCode") == "M01" ? Json("speed") : Json(nullptr)}};
  if (plan.is_object()) {
    // Before anything is sent, so the start carries planId. A plan the store cannot keep still
    // runs: local state holds it for the run.
    if (!services_.state.setPlanInfo(plan)) services_.toast.show(services_.texts.t("home.planNotSaved"));
    for (const char* name : parameterNames) parameters[name] = field(plan, name);
  } else {
    const Json& factor = field(rule, "factor");
    for (const char* name : parameterNames) parameters[name] = field(field(factor, name), "defaultVal");
  }
  const Json start = machine::startTraining(ParameterRecord::fromJson(parameters),
                                            plan.is_object() ? ParameterOrder::planStart : ParameterOrder::modeStart,
                                            GlobalModule::trainingCount, SettingsRecord::fromJson(settings));
  stopStartingFlag_ = true;
  exchange_.begin(start, machine::startTrainingCheck(), scope_.guard([this] { openTrainingPage("failed2"); }),
                  scope_.guard([this] {
                    log::warn("home: the machine left three start checks unanswered; offering retry and cancel");
                    services_.changed();
                  }));
  services_.changed();
}

void HomeController::retryStart() {
  if (!stopStartingFlag_ || !exchange_.stalled()) return;
  exchange_.retry();  // with the link down this fails the start as "failed2"
  services_.changed();
}

void HomeController::cancelStart() {
  if (!stopStartingFlag_ || !exchange_.stalled()) return;
  log::info("home: the member gave up a start the machine never answered");
  exchange_.stop();
  stopStartingFlag_ = false;
  startingTitle_.clear();
  startCancelled_ = true;
  // The start may have reached a machine that could not say so: it is told to end the set.
  parts_.link.nsend(machine::closeTraining({}, GoalRecord{}));
  services_.changed();
}

void HomeController::lateStartAnswer(const std::string& result) {
  if (result == "failed" || result == "failed2" || result == "setStartIn" || result == "setStartOut" ||
      result == "setStartInEnd" || result == "setStartOutEnd") {
    log::info("home: \"" + result + "\" for a start that was given up; ignored");
    return;
  }
  log::warn("home: the machine started a set that was given up (\"" + result + "\"); telling it to end");
  parts_.link.nsend(machine::closeTraining({}, GoalRecord{}));
}

void HomeController::openTrainingPage(const std::string& result, const Json& data) {
  if (result == "failed2" || result == "failed") {
    stopStartingFlag_ = false;
    exchange_.stop();
    services_.toast.show(services_.texts.t(result == "failed2" ? "home.startFailed2" : "home.startFailed"));
  } else if (result == "setStartIn") {
    startingTitle_ = services_.texts.t("home.setStartIn");
  } else if (result == "setStartOut") {
    startingTitle_ = services_.texts.t("home.setStartOut");
  } else if (result == "setStartInEnd" || result == "setStartOutEnd") {
    // A calibrated point that is not a number would become the member's stored start point.
    if (!readNumber(data)) {
      log::warn("home: " + result + " without a numeric position; ignored");
      return;
    }
    const bool in = result == "setStartInEnd";
    storeStartPoint(in ? "startIn" : "startOut", data);
    parts_.link.nsend(in ? machine::setStartInEnd(data) : machine::setStartOutEnd(data));
  } else {
    // Started. A further result within the wait postpones the opening, so it happens once.
    services_.settle.schedule(scope_.guard([this] { openTrainingPage2(); }), startSettleMs);
  }
  services_.changed();
}

void HomeController::storeStartPoint(const char* name, const Json& position) {
  LocalState& cache = services_.state;
  Json settings = touristLoginFlag_ ? cache.getTouristSettingInfo() : cache.getSettingInfo();
  if (!settings.is_object()) settings = Json::object();
  const auto millimetres = readNumber(position);
  settings[name] = millimetres ? Json(*millimetres) : position;
  if (touristLoginFlag_) {
    cache.setTouristSettingInfo(settings);
  } else {
    // The service files a settings record under the member it names.
    settings["userId"] = userId_;
    cache.setSettingInfo(settings);
    parts_.api.setting.save(settings);  // the answer does not matter: the local record is kept
  }
}

void HomeController::openTrainingPage2() {
  stopStartingFlag_ = false;
  exchange_.stop();
  parts_.store.mutateColumn([](ColumnModule& column) { column.clearColumnData(); });
  parts_.store.mutateRealtime([](RealtimeModule& realtime) { realtime.clearRealtimeData(); });
  const Json plan = services_.state.getPlanInfo();
  const Json& totalCount = field(plan, "totalCount");
  const Json count = totalCount.is_null() ? Json(GlobalModule::trainingCount) : totalCount;
  const std::string url = buildRoute(
      routes::training, Json{{"uniqueCode", field(currentRule_, "uniqueCode")}, {"count", count}, {"active", active_}});
  services_.navigator.redirectTo(url);
}

void HomeController::onMachineMessage(const Json& message) {
  const std::string type = dataTypeOf(message);
  if (type == "startTraining") {
    const auto reply = readStartTrainingReply(message);
    if (!reply) return;
    if (startCancelled_) {
      lateStartAnswer(reply->result);
      return;
    }
    exchange_.answered();
    openTrainingPage(reply->result, reply->rawData);
  } else if (type == "DeviceStatus" && message.contains("alarm")) {
    alarmList_ = message["alarm"];
    header_.setAlarmList(alarmList_);
  } else if (type == "StatusInfo" && idle_) {
    // Someone at the rope is not gone.
    const Json& rule = field(field(message, "data"), "rule");
    const auto isIn = readNumber(field(rule, "isIn"));
    const auto isOut = readNumber(field(rule, "isOut"));
    if ((isIn && *isIn != 0) || (isOut && *isOut != 0)) idle_->activity();
  }
}

Json HomeController::idleView() const {
  if (!idle_ || !idle_->warning()) return Json{{"show", false}};
  const TextCatalogue& t = services_.texts;
  const int seconds = idle_->warningSecondsLeft();
  return Json{{"show", true},
              {"seconds", seconds},
              {"title", t.t("idle.title")},
              {"text", t.t("idle.warning1") + std::to_string(seconds) + t.t("idle.warning2")},
              {"stay", t.t("idle.stay")}};
}

Json HomeController::carouselView() const {
  Json cards = Json::array();
  const TextCatalogue& t = services_.texts;
  const std::size_t count = carousel_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Json& card = carousel_.cards()[i];
    const Json& code = field(card, "uniqueCode");
    const std::string key = valueText(code);
    const CardPlace place = ModeCarousel::place(carousel_.stackPosition(i), count);
    cards.push_back({{"uniqueCode", key},
                     {"picture", std::string(swiperPictures) + key + ".svg"},
                     {"title", t.t("lang." + key)},
                     {"description", t.t("home.modeDes." + key)},
                     {"scale", place.scale},
                     {"shiftPercent", place.shiftPercent},
                     {"zIndex", place.zIndex},
                     {"opacity", place.opacity},
                     {"frame", place.frame},
                     {"startButton", place.startButton}});
  }
  // Without cards the member learns why, and that the console keeps asking for them.
  std::string empty;
  if (count == 0) empty = t.t(services_.global.launchDataArrived ? "home.noModes" : "home.noModesRetrying");
  return Json{{"front", carousel_.front()}, {"cards", std::move(cards)}, {"empty", std::move(empty)}};
}

Json HomeController::view() const {
  const TextCatalogue& t = services_.texts;
  return Json{
      {"active", active_},
      {"header", header_.view()},
      {"language", languagePanelView(t)},
      {"carousel", carouselView()},
      {"starting",
       {{"show", stopStartingFlag_},
        {"text", t.t("home.starting")},
        {"dots", "····"},
        {"prompt", startingTitle_},
        {"stalled", stopStartingFlag_ && exchange_.stalled()},
        {"noAnswer", t.t("commonDialog.noAnswerTip")},
        {"retry", t.t("commonDialog.retryText")},
        {"cancel", t.t("commonDialog.cancelText")}}},
      {"touristLoginFlag", touristLoginFlag_},
      {"history", history_.view()},
      {"plan", plan_ ? plan_->view() : Json(nullptr)},
      {"rest", parts_.rest ? parts_.rest->view() : Json{{"show", false}}},
      {"idle", idleView()},
  };
}

}  // namespace velmork
