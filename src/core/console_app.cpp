#include "core/console_app.hpp"

#include <exception>
#include <string>

#include "core/log.hpp"

namespace velmork {

namespace {

// "screen/name" of a page action, for log lines and error reports.
std::string describeAction(const Json& payload) {
  const Json& screen = field(payload, "screen");
  const Json& name = field(payload, "name");
  return textOr(screen, "?") + "/" + textOr(name, "?");
}

}  // namespace

Json orderModeList(const Json& modeList) {
  Json ordered = Json::array();
  if (!modeList.is_array()) return ordered;
  for (std::string_view code : ConsoleApp::modeOrder) {
    // Indexed by code: a later entry with the same code wins, as in an object keyed by it.
    const Json* chosen = nullptr;
    for (const Json& mode : modeList) {
      const Json& unique = field(mode, "uniqueCode");
      if (unique.is_string() && unique.get_ref<const std::string&>() == code) chosen = &mode;
    }
    if (chosen) ordered.push_back(*chosen);
  }
  return ordered;
}

ConsoleApp::ConsoleApp(ConsoleParts parts)
    : parts_(std::move(parts)),
      navigator_([this] {
        changed();
        if (screenShown_ && navigator_.top()) screenShown_(navigator_.top()->route.path);
      }),
      toast_(parts_.loop, [this] { changed(); }),
      settle_(parts_.loop),
      tapGuard_(parts_.loop, [this] { changed(); }),
      watchdog_(parts_.loop, parts_.lastMachineMessage),
      views_(navigator_, toast_, [this] { return globalView(); }),
      charts_(navigator_, [this](std::uint64_t screenId) { liveChanged(screenId); }),
      pacer_(
          parts_.loop, [this](std::uint64_t round) { return publishRound(round); },
          [this] { return link_ ? link_->messagesPerSecond() : 0; }, [this] { if (roundEnd_) roundEnd_(); }),
      scope_(parts_.loop) {
  navigator_.setFailureSink([this](std::string_view what) { reportError(std::string(what)); });
}

ConsoleApp::~ConsoleApp() {
  scope_.end();
  views_.setSink(nullptr);
  charts_.setSink(nullptr);
  navigator_.clear();
}

void ConsoleApp::reportError(const std::string& what) {
  try {
    parts_.errorReporting.reportError(what);
  } catch (...) {
    log::error("error reporting failed on a console error");
  }
}

void ConsoleApp::step(std::string_view name) {
  if (parts_.onStep) parts_.onStep(name);
}

void ConsoleApp::start() {
  parts_.loop.checkSequence("the console");
  // 1. The screen set: four routes, login as entry (fixed in the navigator).
  step("routes");
  // 2. The machine link client: it starts connecting before any screen exists.
  link_ = &parts_.createLink();
  step("link");
  // 3. The text catalogue in the stored language.
  catalogue_ = std::make_unique<TextCatalogue>(parts_.state);
  step("catalogue");
  // 4. The shared services.
  services_ = std::unique_ptr<ConsoleServices>(new ConsoleServices{
      parts_.loop, parts_.state, *catalogue_, settle_, tapGuard_, navigator_, toast_, global_, [this] { changed(); },
      [this](std::uint64_t screenId, std::string_view name, Json ops) { chart(screenId, name, std::move(ops)); },
      [this](std::uint64_t screenId) { liveChanged(screenId); }});
  if (parts_.registerScreens) parts_.registerScreens(*services_);
  step("services");
  // 5. Error reporting.
  parts_.errorReporting.start();
  step("errorReporting");
  // 6. The application with its global data, then the entry route; a stored session is never
  //    resumed.
  global_ = AppGlobal{};
  step("application");
  onLaunch();
  navigator_.reLaunch(routes::entry);
  step("login");
}

void ConsoleApp::onLaunch() {
  if (launched_) return;
  launched_ = true;
  log::debug("App Launch");
  askLaunchData();
}

void ConsoleApp::askLaunchData() {
  // A station started while its cloud service was away would otherwise stay without modes
  // until someone restarts it.
  parts_.launchData.initData(scope_.guard([this](std::optional<Json> data) {
    if (data) {
      applyLaunchData(*data);
      return;
    }
    const std::int64_t wait = launchBackoff_.next();
    log::info("launch data did not come; asking again in " + std::to_string(wait) + " ms");
    scope_.timeout(wait, [this] { askLaunchData(); });
  }));
}

void ConsoleApp::applyLaunchData(const Json& data) {
  const Json& settingInfo = field(data, "settingInfo");
  const Json& powerUnit = field(settingInfo, "powerUnit");
  // Data that came late, after a member signed in, is the visitor's: it leaves the member's unit.
  if (powerUnit.is_string() && parts_.state.getUserId() == 0) global_.powerUnit = powerUnit.get<std::string>();
  parts_.state.setTouristSettingInfo(settingInfo);
  parts_.state.setFitnessModeList(orderModeList(field(data, "modeList")));
  global_.launchDataArrived = true;
  // Screens opened meanwhile read the stored values at load: they may take them now.
  for (std::size_t i = 0; i < navigator_.stack().size(); ++i) {
    if (const auto& controller = navigator_.stack()[i].controller) controller->onLaunchData();
  }
  changed();
}

void ConsoleApp::onShow() {
  parts_.loop.checkSequence("the console");
  log::debug("App Show");
  watchdog_.start(link_);
  // The shown screen learns that the window is back (the home screen closes a stored plan).
  if (const ScreenInstance* top = navigator_.top(); top && top->controller) top->controller->onShow();
}

void ConsoleApp::onHide() {
  parts_.loop.checkSequence("the console");
  log::debug("App Hide");
  watchdog_.stop();
  if (const ScreenInstance* top = navigator_.top(); top && top->controller) top->controller->onHide();
}

void ConsoleApp::changed() {
  parts_.loop.checkSequence("the console");
  views_.changed();
  pacer_.request();
}

void ConsoleApp::liveChanged(std::uint64_t screenId) {
  parts_.loop.checkSequence("the console");
  views_.liveChanged(screenId);
  pacer_.request();
}

void ConsoleApp::chart(std::uint64_t screenId, std::string_view name, Json ops) {
  parts_.loop.checkSequence("the console");
  charts_.chart(screenId, name, std::move(ops));
}

bool ConsoleApp::publishRound(std::uint64_t round) {
  const bool viewsSent = views_.publish(round);
  // Charts after the views of the same round: a chart's screen is on the page before its operations.
  const bool chartsSent = charts_.flush(round);
  return viewsSent || chartsSent;
}

Json ConsoleApp::globalView() const {
  return Json{{"powerUnit", global_.powerUnit},
              {"online", global_.online},
              {"locale", catalogue_ ? std::string(catalogue_->locale()) : std::string("zh")},
              {"tapReady", !tapGuard_.closed()},
              {"tapWindows", tapGuard_.windows()},
              {"tapsRefused", tapGuard_.refused()}};
}

void ConsoleApp::pageApplied(const Json& payload) {
  parts_.loop.checkSequence("the console");
  const Json& round = field(payload, "round");
  if (!round.is_number_unsigned() || !pacer_.applied(round.get<std::uint64_t>())) {
    log::warn("publish confirmation dropped: it names no round that was sent");
    return;
  }
}

void ConsoleApp::pageReady() {
  parts_.loop.checkSequence("the console");
  // A (re)connected page knows no screen: every one is sent whole, charts included.
  views_.pageReady();
  charts_.pageReady();
  // Nor does it owe a confirmation for what the page before it was sent.
  pacer_.pageReady();
}

void ConsoleApp::pageAction(const Json& payload) {
  parts_.loop.checkSequence("the console");
  try {
    const Json& screen = field(payload, "screen");
    const Json& name = field(payload, "name");
    if (!screen.is_string() || !name.is_string()) {
      log::warn("page action dropped: it needs a screen and a name");
      return;
    }
    ScreenInstance* instance = navigator_.find(screen.get_ref<const std::string&>());
    if (!instance || !instance->controller) {
      log::warn("page action dropped: screen " + screen.get<std::string>() + " is not open");
      return;
    }
    const ActionSpec* action = instance->controller->action(name.get_ref<const std::string&>());
    if (!action) {
      log::warn("page action dropped: " + screen.get<std::string>() + " has no action " + name.get<std::string>());
      return;
    }
    const Json& given = field(payload, "args");
    const Json args = given.is_null() ? Json::object() : given;
    if (const auto problem = checkArgs(action->args, args)) {
      log::warn("page action dropped: " + screen.get<std::string>() + " " + name.get<std::string>() + ": " + *problem);
      return;
    }
    // A copy: the action may close its own screen, and with it the table it lives in.
    const auto run = action->run;
    run(args);
    changed();
  } catch (const std::exception& e) {
    const std::string line = "page action " + describeAction(payload) + " failed: " + e.what();
    log::error(line);
    reportError(line);
    changed();
  } catch (...) {
    const std::string line = "page action " + describeAction(payload) + " failed";
    log::error(line);
    reportError(line);
    changed();
  }
}

void ConsoleApp::pageChartsWanted(const Json& payload) {
  parts_.loop.checkSequence("the console");
  const Json& screen = field(payload, "screen");
  if (!screen.is_number_unsigned() || !charts_.want(screen.get<std::uint64_t>())) {
    log::warn("chart request dropped: it names no screen of the stack");
    return;
  }
  changed();
}

void ConsoleApp::pageError(const Json& payload) {
  parts_.loop.checkSequence("the console");
  const Json& message = field(payload, "message");
  log::error("page error: " + (message.is_string() ? message.get<std::string>() : toText(payload)));
  try {
    parts_.errorReporting.reportPageError(payload);
  } catch (...) {
    log::error("error reporting failed on a page error");
  }
}

}  // namespace velmork
