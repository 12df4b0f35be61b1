/*
 * Wires a console whose time, cloud replies and machine connection are in the caller's hands.
 * Small adapters fill the interfaces ConsoleApp asks for: launch data goes through UserApi to the
 * scripted HTTP client, while toasts and page errors are dropped. Constructing the rig starts,
 * launches and shows the app and accepts the machine connection; after that the caller answers
 * requests and runs or advances the loop.
 */
#pragma once
// One console on the manual loop for the fuzz targets: the real start-up, login and home
// screens, a scripted cloud and an in-memory machine connection. Nothing leaves the process.
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/scripted_http_client.hpp"
#include "cloud/toast_sink.hpp"
#include "core/console_app.hpp"
#include "core/key_value_store.hpp"
#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"
#include "support/shell_screens.hpp"
#include "link/fake_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "pages/home/home_controller.hpp"
#include "pages/login/login_controller.hpp"
#include "platform/fake/fake_platform.hpp"

namespace velmork::fuzzing {

struct QuietToasts final : ToastSink {
  void showToast(std::string_view) override {}
};

struct LinkWatchdogAdapter final : LinkReconnect {
  MachineLink& link;
  explicit LinkWatchdogAdapter(MachineLink& l) : link(l) {}
  void nrconnect() override { link.nrconnect(); }
};

struct CloudLaunch final : LaunchDataSource {
  UserApi& user;
  explicit CloudLaunch(UserApi& u) : user(u) {}
  // A failed call still reaches done, as an empty optional, so start-up hears back either way.
  void initData(std::function<void(std::optional<Json>)> done) override {
    user.initData([done](const CloudResult& result) {
      done(result.success() ? std::optional<Json>(result.data()) : std::nullopt);
    });
  }
};

struct SilentErrors final : ErrorReporting {
  void start() override {}
  void reportPageError(const Json&) override {}
};

struct ConsoleRig {
  ConsoleRig() {
    // Set first, so that whatever start-up logs is dropped too.
    log::setSink([](log::Level, std::string_view) {});
    app.start();
    app.onLaunch();
    app.onShow();
    transport.accept();
  }

  // Members are built in this order and many take references to those above them, so a member must
  // stay below what it uses. The app comes last and is therefore destroyed first.
  ManualLoop loop;
  MemoryKeyValueStore keyValues;
  LocalState cache{keyValues, 7};
  ScriptedHttpClient http{loop};
  QuietToasts toasts;
  CloudClient cloud{loop, http, cache, toasts, "http://127.0.0.1:7500"};
  CloudApi api{cloud};
  CloudOutbox outbox{loop, cloud, cache};
  LiveStore store;
  FakeMachineTransport transport{loop};
  MachineLink link{loop, transport, store, cache, MachineLink::consoleOptions("ws://127.0.0.1:7400/ipad")};
  LinkWatchdogAdapter watchdog{link};
  CloudLaunch launch{api.user};
  SilentErrors errors;
  FakeClipboard clipboard;
  FakeSound sound;
  ConsoleApp app{ConsoleParts{
      loop, cache, [this]() -> LinkReconnect& { return watchdog; },
      [this] { return store.global().time("heart"); }, launch, errors,
      [this](ConsoleServices& services) {
        // The factories keep references to the rig and the services, and build a new controller
        // each time they are called.
        services.navigator.setFactory(routes::login, [this, &services](const Route&) {
          return std::make_unique<LoginController>(services, api.user);
        });
        services.navigator.setFactory(routes::home, [this, &services](const Route& route) {
          return std::make_unique<HomeController>(services, HomeParts{link, store, api, outbox, clipboard, sound, {}}, route);
        });
        registerShellScreens(services);
      },
      {}}};
};

}  // namespace velmork::fuzzing
