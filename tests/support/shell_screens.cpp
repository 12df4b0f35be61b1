/*
 * Builds four small console screens on one shared base and registers them with the navigator. Each
 * constructor sets a title and offers its buttons; view() turns these and the route's parameters
 * into JSON, and pressing a button runs its action through the tap guard, which moves to another
 * route. The `active` parameter travels with those moves: login starts it at 0, home hands it to
 * training, and training gives it back.
 */
#include "support/shell_screens.hpp"

#include <memory>

namespace velmork {
namespace {

Json button(std::string_view name, std::string label, Json args = Json::object()) {
  return Json{{"name", name}, {"label", std::move(label)}, {"args", std::move(args)}};
}

// Keeps its own copy of the route but only a reference to the services, so the services must
// outlive the screen.
class ShellScreen : public ScreenController {
 public:
  ShellScreen(ConsoleServices& services, Route route) : services_(services), route_(std::move(route)) {}

  Json view() const override {
    Json lines = Json::array();
    // Shows the route's parameters as text, so a test can read from the view what the screen was
    // opened with.
    for (const auto& [name, value] : route_.params) lines.push_back(name + ": " + value);
    Json actions = Json::array();
    for (const Json& b : buttons_) actions.push_back(b);
    return Json{{"title", title_}, {"lines", lines}, {"actions", actions}};
  }

 protected:
  // A button the page shows; its action runs behind the console's tap guard.
  void offer(std::string_view name, std::string label, std::vector<ArgSpec> args, Json example,
             std::function<void(const Json&)> run) {
    // The example arguments go into the view, so whoever drives the screen can send an action with
    // values that fit the declared types.
    buttons_.push_back(button(name, std::move(label), std::move(example)));
    addAction(std::string(name), std::move(args), [this, run = std::move(run)](const Json& a) {
      // The guarded function holds copies of `run` and `a`, so it does not depend on the caller's
      // arguments staying alive.
      services_.tapGuard.guard([run, a] { run(a); }, TapGuard::buttonWindowMs);
    });
  }
  std::string param(const std::string& name) const {
    const auto it = route_.params.find(name);
    // A missing parameter gives an empty string, the same as one that is present but empty.
    return it == route_.params.end() ? std::string() : it->second;
  }

  ConsoleServices& services_;
  Route route_;
  std::string title_;
  std::vector<Json> buttons_;
};

class LoginShell final : public ShellScreen {
 public:
  LoginShell(ConsoleServices& s, Route r) : ShellScreen(s, std::move(r)) {
    title_ = "Velmork 一体机";
    // `s` is captured by reference, which stays valid after the constructor ends because it refers
    // to the services object itself, not to the parameter.
    offer("visitorLogin", s.texts.t("login.visitorLogin"), {}, Json::object(), [&s](const Json&) {
      s.state.setTouristLoginFlag();
      s.navigator.redirectTo(buildRoute(routes::home, Json{{"active", 0}}));
    });
  }
};

class HomeShell final : public ShellScreen {
 public:
  HomeShell(ConsoleServices& s, Route r) : ShellScreen(s, std::move(r)) {
    title_ = s.texts.t("lang.defaultName");
    offer("startTraining", s.texts.t("lang.M01"),
          {{"uniqueCode", ArgType::text}, {"count", ArgType::integer}},
          Json{{"uniqueCode", "M01"}, {"count", 12}}, [this, &s](const Json& a) {
            s.navigator.redirectTo(buildRoute(
                routes::training,
                Json{{"uniqueCode", a["uniqueCode"]}, {"count", a["count"]}, {"active", param("active")}}));
          });
    offer("openSetting", s.texts.t("header.sysSetting"), {}, Json::object(),
          [&s](const Json&) { s.navigator.navigateTo(routes::setting); });
    offer("exitLogin", s.texts.t("header.exitLogin"), {}, Json::object(), [&s](const Json&) {
      // The session is ended before the move, so the login screen is built when nobody is signed
      // in any more.
      s.state.exitLogin();
      s.navigator.reLaunch(routes::login);
    });
  }
};

class SettingShell final : public ShellScreen {
 public:
  SettingShell(ConsoleServices& s, Route r) : ShellScreen(s, std::move(r)) {
    title_ = s.texts.t("lang.sysSettingName");
    offer("back", "←", {}, Json::object(), [&s](const Json&) { s.navigator.navigateBack(); });
  }
};

class TrainingShell final : public ShellScreen {
 public:
  TrainingShell(ConsoleServices& s, Route r) : ShellScreen(s, std::move(r)) {
    const std::string code = param("uniqueCode");
    // Without a code the title is `--`; with `M01` it is the text stored under `lang.M01`.
    title_ = code.empty() ? std::string("--") : s.texts.t("lang." + code);
    offer("finish", s.texts.t("lang.defaultName"), {}, Json::object(), [this, &s](const Json&) {
      s.navigator.redirectTo(buildRoute(routes::home, Json{{"active", param("active")}}));
    });
  }
};

template <class Screen>
void registerIfMissing(ConsoleServices& services, std::string_view route) {
  // A controller that is already registered wins, so a test must set its real ones before calling
  // registerShellScreens().
  if (services.navigator.hasFactory(route)) return;
  services.navigator.setFactory(route, [&services](const Route& r) -> std::unique_ptr<ScreenController> {
    return std::make_unique<Screen>(services, r);
  });
}

}  // namespace

void registerShellScreens(ConsoleServices& services) {
  registerIfMissing<LoginShell>(services, routes::login);
  registerIfMissing<HomeShell>(services, routes::home);
  registerIfMissing<SettingShell>(services, routes::setting);
  registerIfMissing<TrainingShell>(services, routes::training);
}

}  // namespace velmork
