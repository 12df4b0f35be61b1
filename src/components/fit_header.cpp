/*
 * Keeps the header's state (two menus, the exit question, the tap counter, the address editor) and
 * turns page actions into calls on the services and the screen's events. act() maps an action name
 * to its method, and view() renders the whole state into one JSON object. Most actions only set
 * flags and do not call `changed_`, so their effect shows when view() is next taken. `changed_`
 * runs for what happens between actions: an alarm step, recorded link traffic, a finished log
 * copy.
 */
#include "components/fit_header.hpp"

#include "components/link_status_panel.hpp"
#include "core/log.hpp"
#include "core/time_format.hpp"
#include "link/machine_link.hpp"

namespace velmork {

// Login flags and user info are read from the local state once, here; this header does not follow
// a later change of them. `alarm_` is handed the member `changed_`, not the parameter, which has
// been moved from by then; that works because `changed_` is declared before `alarm_`.
FitHeader::FitHeader(HeaderServices services, HeaderOptions options, HeaderEvents events,
                     std::function<void()> changed)
    : services_(services),
      options_(std::move(options)),
      events_(std::move(events)),
      changed_(std::move(changed)),
      touristLoginFlag_(services.state.getTouristLoginFlag()),
      userInfo_(services.state.getUserInfo()),
      debugUser_(services.state.getDebugUserFlag()),
      alarm_(services.loop, services.texts, services.sound, changed_),
      monitor_(services.link.monitorDataList()),
      update_(services.update ? std::make_unique<AppUpdate>(services.loop, *services.update) : nullptr),
      scope_(services.loop) {
  if (debugUser_) {
    // The debug user's panels follow the link as it records traffic.
    const std::size_t listener = services_.store.onChange(scope_.guard([this](StoreModule module) {
      // The first record starts the wait and further ones are dropped while it runs. Records at 0,
      // 30 and 90 ms give one redraw at 100 ms, which shows the store as it stands then.
      if (module != StoreModule::global || panelRefresh_.isRunning()) return;
      panelRefresh_.start(panelRefreshMs, [this] {
        if (changed_) changed_();
      });
    }));
    scope_.onEnd([this, listener] { services_.store.removeListener(listener); });
  }
}

// Members are destroyed in reverse order of declaration, so `scope_` ends first, while `services_`
// and `panelRefresh_`, which its callbacks use, still exist.
FitHeader::~FitHeader() = default;

// The menu closes before the event runs, so a view taken inside the handler already shows it
// closed.
void FitHeader::switchTraining(int panel) {
  leftShow_ = false;
  if (events_.switchTraining) events_.switchTraining(panel);
}

void FitHeader::setClipboardData() {
  Json log = Json::array();
  for (const std::string& entry : services_.store.global().socketLog()) log.push_back(entry);
  // The log is emptied only once the copy is known to be on the clipboard.
  services_.clipboard.writeText(toText(log), scope_.guard([this](bool ok) {
    if (!ok) {
      log::warn("header: the machine-message log could not be copied; it is kept");
      return;
    }
    services_.store.mutateGlobal([](GlobalModule& g) { g.clearSocketLog({}); });
    if (changed_) changed_();
  }));
}

// The event runs with or without an updater; only the check itself depends on `update_`.
void FitHeader::appUpdate() {
  if (update_) update_->update();
  if (events_.appUpdate) events_.appUpdate();
}

void FitHeader::setting() {
  show_ = false;
  if (events_.navigateTo) events_.navigateTo(routes::setting);
}

void FitHeader::goal() {
  if (events_.goal) events_.goal();
}

void FitHeader::exitModalConfirm() { signOut(); }

// The order matters: `beforeExitLogin` needs the member's session, which exitLogin() on the state
// ends, and the login screen opens only after that.
void FitHeader::signOut() {
  exitModalShow_ = false;
  show_ = false;
  if (events_.beforeExitLogin) events_.beforeExitLogin();
  services_.state.exitLogin();
  if (events_.reLaunch) events_.reLaunch(routes::login);
}

// The question is opened from the user menu, and exitLogin() leaves that menu open behind it, so
// cancelling closes both.
void FitHeader::exitModalCancel() {
  exitModalShow_ = false;
  show_ = false;
}

// Taps add up with no time limit. The first five do nothing visible and the sixth opens the
// editor. The count returns to 0 only in onOkSocketUrlModal(), so one more tap before that reads
// the link's address again over `socketUrl_`.
void FitHeader::handleTitle() {
  ++clickTitleCount_;
  if (clickTitleCount_ >= titleTapsForAddressEditor) {
    socketUrl_ = services_.link.getSocketUrl();
    showSocketUrlModal_ = true;
  }
}

// An empty address closes the editor and leaves the link's address as it was; the next opening
// fetches that one again.
void FitHeader::onOkSocketUrlModal(const std::string& socketUrl) {
  socketUrl_ = socketUrl;
  if (!socketUrl.empty()) services_.link.setSocketUrl(socketUrl);
  showSocketUrlModal_ = false;
  clickTitleCount_ = 0;
}

// Arguments are checked before the method is called, so a refused action changes nothing. True
// means the action was started, not that its work succeeded: a log copy is answered later.
bool FitHeader::act(std::string_view name, const Json& args) {
  if (name == "openPanelMenu") openPanelMenu();
  else if (name == "closePanelMenu") closePanelMenu();
  else if (name == "switchTraining") {
    const auto panel = readNumber(field(args, "panel"));
    // Compared before the cast, so 1.5 is refused instead of being cut to panel 1.
    if (!panel || (*panel != 0 && *panel != 1 && *panel != 2)) return false;
    switchTraining(static_cast<int>(*panel));
  } else if (name == "openUserMenu") openUserMenu();
  else if (name == "closeUserMenu") closeUserMenu();
  else if (name == "setClipboardData") setClipboardData();
  else if (name == "appUpdate") appUpdate();
  else if (name == "setting") setting();
  else if (name == "goal") goal();
  else if (name == "exitLogin") exitLogin();
  else if (name == "exitModalConfirm") exitModalConfirm();
  else if (name == "exitModalCancel") exitModalCancel();
  else if (name == "handleTitle") handleTitle();
  else if (name == "onOkSocketUrlModal") {
    const Json& url = field(args, "socketUrl");
    if (!url.is_string()) return false;
    onOkSocketUrlModal(url.get<std::string>());
  } else if (name == "toggleMonitor") {
    // view() carries the monitor only for the debug user, so the action is refused for everyone
    // else.
    if (!debugUser_) return false;
    toggleMonitor();
  } else {
    return false;
  }
  return true;
}

// A visitor gets the catalogue name and the default picture, whatever `userInfo_` holds. For a
// member, a nickname that is not text becomes empty, and a missing or empty avatar falls back to
// `defaultAvatar`.
Json FitHeader::identityView() const {
  if (touristLoginFlag_) {
    return {{"name", services_.texts.t("header.visitorName")}, {"avatar", defaultAvatar}};
  }
  const Json& nickname = field(userInfo_, "nickname");
  const Json& avatar = field(field(userInfo_, "fileDynamic"), "Avatar");
  const bool hasAvatar = avatar.is_string() && !avatar.get_ref<const std::string&>().empty();
  return {{"name", nickname.is_string() ? nickname : Json("")},
          {"avatar", hasAvatar ? avatar : Json(defaultAvatar)}};
}

Json FitHeader::view() const {
  const TextCatalogue& t = services_.texts;
  Json userMenu = Json::array();
  // The `action` strings are names act() understands; renaming one means changing both places.
  auto entry = [&](const char* action, const char* key) { userMenu.push_back({{"action", action}, {"text", t.t(key)}}); };
  if (options_.showUpgrade) entry("appUpdate", "header.appUpdate");
  entry("setting", "header.sysSetting");
  if (options_.showGoal) entry("goal", "header.targetSetting");
  if (options_.showExitLogin) entry("exitLogin", "header.exitLogin");

  Json view = {
      {"showLeftFunction", options_.showLeftFunction},
      {"date", formatDate(services_.loop.wallNow())},
      {"title",
       {{"text", t.t("lang." + options_.title.name)},
        {"icon", options_.title.icon},
        {"width", options_.title.width},
        {"height", options_.title.height}}},
      {"identity", identityView()},
      {"leftShow", leftShow_},
      {"panelMenu",
       Json::array({{{"panel", 0}, {"text", t.t("header.trainingMode")}},
                    {{"panel", 1}, {"text", t.t("header.trainingHistory")}},
                    {{"panel", 2}, {"text", t.t("header.trainingPlan")}}})},
      {"show", show_},
      {"userMenu", std::move(userMenu)},
      {"exitModal",
       {{"show", exitModalShow_},
        {"title", t.t("header.exitLoginTitle")},
        {"content", t.t("header.exitLoginContent")},
        {"confirm", t.t("header.exitLoginConfirm")},
        {"cancel", t.t("header.exitLoginCancel")}}},
      {"socketUrlModal", {{"show", showSocketUrlModal_}, {"socketUrl", socketUrl_}, {"title", "提示"}, {"confirm", "确认"}}},
      {"alarm", alarm_.view()},
      {"debug", debugUser_},
  };
  // Without a debug user these two keys are absent, not null.
  if (debugUser_) {
    view["linkStatus"] = linkStatusView(services_.store.global());
    view["monitor"] = monitor_.view();
  }
  return view;
}

}  // namespace velmork
