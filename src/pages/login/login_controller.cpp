#include "pages/login/login_controller.hpp"

#include "components/language_panel.hpp"
#include "core/log.hpp"

namespace velmork {

LoginController::LoginController(ConsoleServices& services, UserApi& user)
    : services_(services), user_(user), scope_(services.loop) {
  addAction("tapCode", {}, [this](const Json&) { tapCode(); });
  addAction("tapVisitor", {}, [this](const Json&) { tapVisitor(); });
  addAction("i18nTap", {{"language", ArgType::text}}, [this](const Json& args) {
    if (!i18nTap(services_.texts, args["language"])) log::warn("login: unknown language asked for; ignored");
  });
  refreshSymbol();
  queryScanCodeInfo();
}

LoginController::~LoginController() = default;

void LoginController::queryScanCodeInfo() {
  cancelRetry();
  user_.queryScanCodeInfo(scope_.guard([this](const CloudResult& result) {
    if (!result.completed) {
      val_["status"] = "NO_WIFI";
      scheduleRetry();
    } else if (result.success()) {
      const Json& data = result.data();
      scanCodeInfo_ = data;
      val_ = Json{{"scanId", field(data, "scanId")}, {"status", field(data, "status")}};
      cancelRetry();
      backoff_.reset();
      startPolling();
    } else {
      // A refusal leaves the code as it is: the service's message is already on screen.
      scheduleRetry();
    }
    refreshSymbol();
    services_.changed();
  }));
}

void LoginController::scheduleRetry() {
  // One retry waits at a time; a request that is still out when another fails (a tap made
  // meanwhile) leaves the one waiting.
  if (retry_.isRunning()) return;
  const std::int64_t wait = backoff_.next();
  log::info("login: no scan code; asking again in " + std::to_string(wait) + " ms");
  retry_.start(wait, [this] { queryScanCodeInfo(); });
}

void LoginController::cancelRetry() {
  retry_.stop();
}

void LoginController::startPolling() {
  stopPolling();  // never two poll timers at once
  interval_.start(pollPeriodMs, [this] { pollingLoginInfo(); });
}

void LoginController::stopPolling() {
  interval_.stop();
}

void LoginController::pollingLoginInfo() {
  if (field(scanCodeInfo_, "status") != "WAITING") {
    // A status of the service's own that this screen does not know (a phone that has scanned
    // and not yet confirmed) ends polling and nothing more: the code and its status stay.
    stopPolling();
    return;
  }
  // Each tick polls without waiting for the previous answer; answers are taken as they come.
  user_.pollingLoginInfo(field(scanCodeInfo_, "scanId"),
                         scope_.guard([this](const CloudResult& result) { onPollAnswer(result); }));
}

void LoginController::onPollAnswer(const CloudResult& result) {
  if (!result.success()) return;  // failed or refused: the next tick polls again
  const Json& data = result.data();
  scanCodeInfo_ = data;
  const Json& status = field(data, "status");
  if (status == "INVALID") {
    stopPolling();
    reloadFlag_ = true;
    val_["status"] = "INVALID";
    refreshSymbol();
  } else if (status == "LOGIN_SUCCESS") {
    stopPolling();
    // A token that came as a number is taken as its text.
    if (!LocalState::sendableToken(valueText(field(data, "token")))) {
      // A session whose token cannot be sent is none: every call in it would fail. The code is
      // spent, as an invalid one is, and the member scans a new one.
      log::warn("login: the service's session token cannot be sent (too long, or CR, LF or NUL in it); "
                "the sign-in is dropped");
      reloadFlag_ = true;
      val_["status"] = "INVALID";
      refreshSymbol();
      services_.changed();
      return;
    }
    loginSuccess(data);
    openHomePage();
    return;  // this screen is gone now
  }
  services_.changed();
}

void LoginController::loginSuccess(const Json& data) {
  LocalState& cache = services_.state;
  const Json& token = field(data, "token");
  // A sign-in the store cannot keep is held in memory for the run (never the member before).
  if (!cache.setLoginSession(valueText(token), field(data, "expiresTime"),
                             field(data, "userInfo"), field(data, "settingInfo"))) {
    services_.toast.show(services_.texts.t("login.signInNotSaved"));
  }
  log::info("login: member signed in");
}

void LoginController::openHomePage() {
  const std::int64_t now = services_.loop.now();
  if (homeOpenedAt_ && now - *homeOpenedAt_ < doubleOpenGuardMs) return;
  homeOpenedAt_ = now;
  services_.navigator.redirectTo(routes::home);
}

void LoginController::refresh() {
  // A code shown as valid is kept, also once a status this screen does not know has stopped
  // its polling.
  const Json& status = val_["status"];
  if (status == "WAITING" || status == "LOGIN_SUCCESS") return;
  reloadFlag_ = false;
  stopPolling();
  queryScanCodeInfo();
  services_.changed();
}

void LoginController::submit() {
  services_.state.setTouristLoginFlag();
  openHomePage();
}

void LoginController::tapCode() {
  services_.tapGuard.guard(scope_.guard([this] { refresh(); }), tapWindowMs);
}

void LoginController::tapVisitor() {
  services_.tapGuard.guard(scope_.guard([this] { submit(); }), tapWindowMs);
}

void LoginController::refreshSymbol() {
  const std::string content = qrContent();
  if (content == symbolContent_ && symbol_) return;
  symbolContent_ = content;
  symbol_ = encodeQr(content);
  if (!symbol_) log::error("login: the scan code does not fit in a QR symbol");
}

Json LoginController::view() const {
  const TextCatalogue& t = services_.texts;
  Json qr = {{"content", symbolContent_}, {"size", symbol_ ? symbol_->size : 0}};
  qr["rows"] = symbol_ ? Json(symbol_->rows) : Json::array();
  return Json{
      {"language", languagePanelView(t)},
      {"reloadFlag", reloadFlag_},
      {"refreshCode", t.t("login.refreshCode")},
      {"qr", std::move(qr)},
      {"status", val_["status"]},
      // Under NO_WIFI the code carries no scan id: without words it looks like one to scan.
      {"noNetwork", val_["status"] == "NO_WIFI" ? t.t("login.noNetwork") : std::string()},
      {"scanLogin", t.t("login.scanLogin")},
      {"otherLoginMode", t.t("login.otherLoginMode")},
      {"visitorLogin", t.t("login.visitorLogin")},
  };
}

}  // namespace velmork
