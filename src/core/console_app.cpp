#include "core/console_app.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/view_diff.hpp"
#include "core/view_protocol.hpp"

namespace velmork {

namespace {

// "screen/name" of a page action, for log lines and error reports.
std::string describeAction(const Json& payload) {
  const Json& screen = field(payload, "screen");
  const Json& name = field(payload, "name");
  return (screen.is_string() ? screen.get<std::string>() : "?") + "/" +
         (name.is_string() ? name.get<std::string>() : "?");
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
      scope_(parts_.loop) {
  navigator_.setFailureSink([this](std::string_view what) { reportError(std::string(what)); });
}

ConsoleApp::~ConsoleApp() {
  scope_.end();
  viewSink_ = nullptr;
  chartSink_ = nullptr;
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
  // 1. The screen set: four routes, login as entry (fixed in the navigator).
  step("routes");
  // 2. The machine link client: it starts connecting before any screen exists.
  link_ = &parts_.createLink();
  step("link");
  // 3. The text catalogue in the stored language.
  catalogue_ = std::make_unique<TextCatalogue>(parts_.cache);
  step("catalogue");
  // 4. The shared services.
  services_ = std::unique_ptr<ConsoleServices>(new ConsoleServices{
      parts_.loop, parts_.cache, *catalogue_, settle_, tapGuard_, navigator_, toast_, global_, [this] { changed(); },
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
  if (powerUnit.is_string() && parts_.cache.getUserId() == 0) global_.powerUnit = powerUnit.get<std::string>();
  parts_.cache.setTouristSettingInfo(settingInfo);
  parts_.cache.setFitnessModeList(orderModeList(field(data, "modeList")));
  global_.launchDataArrived = true;
  // Screens opened meanwhile read the stored values at load: they may take them now.
  for (std::size_t i = 0; i < navigator_.stack().size(); ++i) {
    if (const auto& controller = navigator_.stack()[i].controller) controller->onLaunchData();
  }
  changed();
}

void ConsoleApp::onShow() {
  log::debug("App Show");
  // Exactly one watchdog while shown, however often the window reports it.
  watchdog_.start(watchdogPeriodMs, [this] {
    const auto heart = parts_.lastMachineMessage ? parts_.lastMachineMessage() : std::nullopt;
    if (!heart) return;  // no machine message yet: the link's own retry covers it
    const std::int64_t now = parts_.loop.wallNow();
    if (now - *heart > silenceLimitMs) {
      log::debug("socketCheck nrconnect " + std::to_string(now));
      if (link_) link_->nrconnect();
    }
  });
  // The shown screen learns that the window is back (the home screen closes a stored plan).
  if (const ScreenInstance* top = navigator_.top(); top && top->controller) top->controller->onShow();
}

void ConsoleApp::onHide() {
  log::debug("App Hide");
  watchdog_.stop();
  if (const ScreenInstance* top = navigator_.top(); top && top->controller) top->controller->onHide();
}

void ConsoleApp::changed() {
  viewChanged_ = true;
  schedulePublish();
}

void ConsoleApp::liveChanged(std::uint64_t screenId) {
  liveScreens_.insert(screenId);
  schedulePublish();
}

void ConsoleApp::schedulePublish() {
  if (publishScheduled_) return;
  if (appliedRound_ != round_) {
    // The page is still applying the last round: what moves meanwhile goes out together once it
    // has (or once waiting for it has lasted too long).
    publishWanted_ = true;
    return;
  }
  publishWanted_ = false;
  publishScheduled_ = true;
  auto run = [this] {
    if (!publishScheduled_) return;  // published already (a page that just came)
    publishScheduled_ = false;
    publish();
  };
  // Most rounds are due at once: the next loop turn takes them without arming a timer.
  const std::int64_t wait = std::max<std::int64_t>(0, lastPublish_ + publishGap() - parts_.loop.now());
  if (wait == 0) scope_.post(run);
  else publishTimer_.start(wait, run);
}

std::int64_t ConsoleApp::publishGap() {
  const double rate = link_ ? link_->messagesPerSecond() : 0;
  const bool paced = displayPaced_ ? rate >= displayPaceUntilHz : rate >= displayPaceFromHz;
  if (paced != displayPaced_) {
    displayPaced_ = paced;
    log::info(paced ? "publishing at a display's pace: the machine sends " + std::to_string(std::lround(rate)) +
                          " messages a second"
                    : std::string("publishing as soon as the page has applied a round again"));
  }
  return displayPaced_ ? displayPublishGapMs : publishGapMs;
}

void ConsoleApp::awaitConfirmation(std::int64_t delayMs) {
  // One timer at a time: it is not moved for every round, only looked at when it fires.
  confirmTimer_.start(delayMs, [this] {
    if (appliedRound_ == round_) return;
    if (const std::int64_t left = confirmBy_ - parts_.loop.now(); left > 0) return awaitConfirmation(left);
    log::warn("the page has not confirmed publish " + std::to_string(round_) + " in " +
              std::to_string(confirmWaitMs) + " ms: publishing without waiting for it");
    appliedRound_ = round_;
    if (publishWanted_) schedulePublish();
  });
}

void ConsoleApp::publish() {
  lastPublish_ = parts_.loop.now();
  bool sent = false;
  if (viewSink_) {
    try {
      if (!pageHasView_) sent = publishWhole();
      else if (viewChanged_) sent = publishChanges();
      else if (!liveScreens_.empty()) sent = publishLive();
    } catch (const std::exception& e) {
      // A view that cannot be built must not take the loop down; the page is sent everything anew.
      log::error(std::string("publishing the view failed: ") + e.what());
      pageHasView_ = false;
    }
  }
  viewChanged_ = false;
  liveScreens_.clear();
  sent = flushCharts() || sent;
  if (!sent) return;
  ++round_;
  if (roundEnd_) roundEnd_();
  // Before a page has said it is up, nothing will confirm: what went out is sent again whole
  // when it does.
  if (!pageSpoke_) {
    appliedRound_ = round_;
    return;
  }
  confirmBy_ = parts_.loop.now() + confirmWaitMs;
  if (!confirmTimer_.isRunning()) awaitConfirmation(confirmWaitMs);
}

void ConsoleApp::pageApplied(const Json& payload) {
  const Json& round = field(payload, "round");
  if (!round.is_number_unsigned() || round.get<std::uint64_t>() > round_) {
    log::warn("publish confirmation dropped: it names no round that was sent");
    return;
  }
  const std::uint64_t applied = round.get<std::uint64_t>();
  if (applied <= appliedRound_) return;  // an older confirmation arriving late
  appliedRound_ = applied;
  if (appliedRound_ != round_) return;
  if (publishWanted_) schedulePublish();
}

namespace {

Json screenView(const ScreenInstance& screen) {
  if (!screen.controller) return Json::object();
  Json view = screen.controller->view();
  return view.is_object() ? std::move(view) : Json::object();
}

std::optional<std::uint64_t> screenRevision(const ScreenInstance& screen) {
  return screen.controller ? screen.controller->viewRevision() : std::nullopt;
}

}  // namespace

Json ConsoleApp::screenEntry(const ScreenInstance& screen, const Json& view) const {
  Json entry = Json::object();
  entry["id"] = screen.id;
  entry["route"] = screen.route.path;
  Json params = Json::object();
  for (const auto& [name, value] : screen.route.params) params[name] = value;
  entry["params"] = std::move(params);
  entry["view"] = view;
  return entry;
}

Json ConsoleApp::toastView() const {
  if (const auto& shown = toast_.current()) {
    Json view{{"id", shown->id}, {"text", shown->text}};
    if (!shown->icon.empty()) view["icon"] = shown->icon;
    return view;
  }
  return nullptr;
}

Json ConsoleApp::globalView() const {
  return Json{{"powerUnit", global_.powerUnit},
              {"online", global_.online},
              {"locale", catalogue_ ? std::string(catalogue_->locale()) : std::string("zh")},
              {"tapReady", !tapGuard_.closed()},
              {"tapWindows", tapGuard_.windows()}};
}

bool ConsoleApp::publishWhole() {
  published_.clear();
  Json stack = Json::array();
  for (const ScreenInstance& screen : navigator_.stack()) {
    published_.push_back({screen.id, screenRevision(screen), screenView(screen)});
    stack.push_back(screenEntry(screen, published_.back().view));
  }
  publishedToast_ = toastView();
  publishedGlobal_ = globalView();
  Json message = Json::object();
  message["seq"] = seq_++;
  message["stack"] = std::move(stack);
  message["toast"] = publishedToast_;
  message["global"] = publishedGlobal_;
  message["round"] = round_ + 1;
  pageHasView_ = true;
  viewSink_(std::move(message));
  return true;
}

bool ConsoleApp::publishChanges() {
  const auto& stack = navigator_.stack();
  Json changes = Json::array();
  Json path = Json::array();
  bool sameScreens = stack.size() == published_.size();
  for (std::size_t i = 0; sameScreens && i < stack.size(); ++i) sameScreens = stack[i].id == published_[i].id;
  if (sameScreens) {
    for (std::size_t i = 0; i < stack.size(); ++i) {
      PublishedScreen& before = published_[i];
      const auto revision = screenRevision(stack[i]);
      if (revision && revision == before.revision) continue;
      Json view = screenView(stack[i]);
      path = Json::array({"stack", i, "view"});
      diffView(before.view, view, path, changes);
      before.view = std::move(view);
      before.revision = revision;
    }
  } else {
    // A screen came or went: the stack goes whole, a rare event. Views of screens that stayed
    // and did not move on are taken from what was sent.
    std::vector<PublishedScreen> now;
    Json entries = Json::array();
    for (const ScreenInstance& screen : stack) {
      const auto revision = screenRevision(screen);
      auto kept = std::find_if(published_.begin(), published_.end(),
                               [&](const PublishedScreen& p) { return p.id == screen.id; });
      if (kept != published_.end() && revision && revision == kept->revision) {
        now.push_back(std::move(*kept));
      } else {
        now.push_back({screen.id, revision, screenView(screen)});
      }
      entries.push_back(screenEntry(screen, now.back().view));
    }
    published_ = std::move(now);
    changes.push_back(Json::array({Json::array({"stack"}), std::move(entries)}));
  }
  Json toast = toastView();
  path = Json::array({"toast"});
  diffView(publishedToast_, toast, path, changes);
  publishedToast_ = std::move(toast);
  Json global = globalView();
  path = Json::array({"global"});
  diffView(publishedGlobal_, global, path, changes);
  publishedGlobal_ = std::move(global);
  return sendView(std::move(changes));
}

bool ConsoleApp::publishLive() {
  // Only live frames moved something since the last publish: the screens that said so are asked
  // for their live members alone, and nothing else of the stack is built or compared.
  Json changes = Json::array();
  const auto& stack = navigator_.stack();
  for (std::size_t i = 0; i < stack.size() && i < published_.size(); ++i) {
    if (!liveScreens_.contains(stack[i].id) || published_[i].id != stack[i].id || !stack[i].controller) continue;
    std::optional<LiveMembers> live = stack[i].controller->liveView();
    Json& before = published_[i].view;
    if (!live) {
      // No live members named: the screen's whole view is compared.
      Json view = screenView(stack[i]);
      Json path = Json::array({"stack", i, "view"});
      diffView(before, view, path, changes);
      before = std::move(view);
      published_[i].revision = screenRevision(stack[i]);
      continue;
    }
    for (LiveMember& member : *live) {
      // Only the named member is compared and kept; what lies beside it on the way stays as sent.
      Json path = Json::array({"stack", i, "view"});
      Json* shown = &before;
      for (const std::string& name : member.path) {
        if (!shown->is_object()) *shown = Json::object();
        path.push_back(name);
        shown = &(*shown)[name];
      }
      diffView(*shown, member.value, path, changes);
      *shown = std::move(member.value);
    }
  }
  return sendView(std::move(changes));
}

bool ConsoleApp::sendView(Json changes) {
  if (changes.empty()) return false;  // nothing the page shows moved: nothing to send
  Json message = Json::object();
  message["seq"] = seq_;
  message["base"] = seq_ - 1;
  message["changes"] = std::move(changes);
  message["round"] = round_ + 1;
  seq_++;
  viewSink_(std::move(message));
  return true;
}

bool ConsoleApp::inStack(std::uint64_t screenId) const {
  for (const ScreenInstance& screen : navigator_.stack()) {
    if (screen.id == screenId) return true;
  }
  return false;
}

void ConsoleApp::chart(std::uint64_t screenId, std::string_view name, Json ops) {
  if (ops.is_object()) ops = Json::array({std::move(ops)});
  if (!ops.is_array()) {
    log::warn("chart operations dropped: " + std::string(name) + " was given no list of operations");
    return;
  }
  // A late reply for a screen that has gone (or a controller still being built) has nowhere to draw.
  if (!inStack(screenId) || ops.empty()) return;
  if (!pendingCharts_.empty() && pendingCharts_.back().screen == screenId && pendingCharts_.back().chart == name) {
    // Runs of operations for one chart travel as one message.
    Json& queued = pendingCharts_.back().ops;
    for (Json& op : ops) queued.push_back(std::move(op));
  } else {
    pendingCharts_.push_back({screenId, std::string(name), std::move(ops)});
  }
  // The screen's live members may have moved with its charts (a curve's state, its ranges).
  if (!flushing_) liveChanged(screenId);
}

bool ConsoleApp::flushCharts() {
  flushing_ = true;
  // A screen the page meets for the first time (new, or the page reconnected), or whose charts
  // the page asked for, gets its charts whole; whatever was queued for it before is part of that.
  std::set<std::uint64_t> shown;
  for (const ScreenInstance& screen : navigator_.stack()) {
    shown.insert(screen.id);
    if (pageScreens_.contains(screen.id) && !chartsWanted_.contains(screen.id)) continue;
    std::erase_if(pendingCharts_, [&](const PendingChart& p) { return p.screen == screen.id; });
    if (!screen.controller) continue;
    try {
      screen.controller->resendCharts();
    } catch (const std::exception& e) {
      log::error("screen " + screen.route.path + " failed to resend its charts: " + e.what());
    }
  }
  pageScreens_ = std::move(shown);
  chartsWanted_.clear();
  auto pending = std::move(pendingCharts_);
  pendingCharts_.clear();
  flushing_ = false;
  bool sent = false;
  for (PendingChart& p : pending) {
    // Checked again: resending may not close a screen, but a sink must never see one the page lacks.
    if (!pageScreens_.contains(p.screen) || !chartSink_) continue;
    Json message = Json::object();
    message["screen"] = p.screen;
    message["chart"] = std::move(p.chart);
    message["ops"] = std::move(p.ops);
    message["round"] = round_ + 1;
    chartSink_(std::move(message));
    sent = true;
  }
  return sent;
}

void ConsoleApp::pageReady() {
  // A (re)connected page knows no screen: every one is sent whole, charts included.
  pageHasView_ = false;
  pageSpoke_ = true;
  pageScreens_.clear();
  // Nor does it owe a confirmation for what the page before it was sent.
  appliedRound_ = round_;
  confirmTimer_.stop();
  publishTimer_.stop();
  publishScheduled_ = false;
  publish();
}

void ConsoleApp::pageAction(const Json& payload) {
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
  const Json& screen = field(payload, "screen");
  if (!screen.is_number_unsigned() || !inStack(screen.get<std::uint64_t>())) {
    log::warn("chart request dropped: it names no screen of the stack");
    return;
  }
  chartsWanted_.insert(screen.get<std::uint64_t>());
  changed();
}

void ConsoleApp::pageError(const Json& payload) {
  const Json& message = field(payload, "message");
  log::error("page error: " + (message.is_string() ? message.get<std::string>() : toText(payload)));
  try {
    parts_.errorReporting.reportPageError(payload);
  } catch (...) {
    log::error("error reporting failed on a page error");
  }
}

}  // namespace velmork
