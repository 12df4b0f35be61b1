// The program: built-in configuration, the console, the host (window or browser backend) on the
// main thread, and the bridge between them. Beside the window the console has a thread of its
// own; the browser backend's server runs the console's loop on its own context, so the main
// thread does both.
#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/asio_loop.hpp"
#include "core/console_app.hpp"
#include "core/log.hpp"
#include "core/state_folder_lock.hpp"
#include "core/sqlite_key_value_store.hpp"
#include "core/view_protocol.hpp"
#include "host/bridge.hpp"
#include "host/resource_server.hpp"
#include "main/config.hpp"
#include "main/config_file.hpp"
#include "main/desktop_updater.hpp"
#include "main/browser_window.hpp"
#include "main/page_clipboard.hpp"
#include "main/page_keep_awake.hpp"
#include "main/peers.hpp"
#include "main/service_heartbeat.hpp"
#include "platform/linux/systemd_notifier.hpp"
#include "update/health_file.hpp"
#include "host/window_backend.hpp"

namespace velmork {
namespace {

std::optional<std::int64_t> parseUserId(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

[[noreturn]] void fatal(const std::string& error) {
  std::fprintf(stderr, "error while running the application: running the application failed: %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Runs the console, wired to the bridge through `hostPost`: its loop on a thread of its own, or,
// given the host's context (`shared`), on the thread that runs that context.
class Console {
 public:
  Console(const InstallationSettings& settings, Bridge& bridge, std::function<void(std::function<void()>)> hostPost,
          DesktopUpdater& updater, boost::asio::io_context* shared = nullptr)
      : settings_(settings),
        bridge_(bridge),
        hostPost_(std::move(hostPost)),
        updater_(updater),
        holder_(shared ? std::make_unique<AsioLoop>(*shared) : std::make_unique<AsioLoop>()),
        loop_(*holder_),
        ownThread_(shared == nullptr) {
    // main() made the folder and holds its lock before any console is built.
    const auto directory = stateDirectory();
    store_ = SqliteKeyValueStore::open(directory / "local-state.db");
    if (!store_) log::error("local state cannot be opened; running with state in memory only");
    cache_ = std::make_unique<LocalState>(store_ ? static_cast<KeyValueStore&>(*store_) : memoryStore_,
                                          parseUserId(settings.debugUserId));
    clipboard_ = std::make_unique<PageClipboard>(loop_, bridge_, hostPost_);
    keepAwake_ = std::make_unique<PageKeepAwake>(bridge_, hostPost_);
    peers_ = makePeers(loop_, *cache_, settings_, *clipboard_, *keepAwake_, &updater_.consoleHost(loop_));
    app_ = std::make_unique<ConsoleApp>(ConsoleParts{
        loop_, *cache_, [this]() -> LinkReconnect& { return peers_->createLink(); },
        [this] { return peers_->lastMachineMessage(); }, peers_->launchData(), peers_->errorReporting(),
        [this](ConsoleServices& services) { peers_->registerScreens(services); },
        {}});
    // A round's messages are written here, on the console's loop, and go to the host in one post:
    // at most one wake of the host's thread, and one message to the page, per round.
    app_->setScreenShown([this](const std::string& route) { updater_.consoleHost(loop_).screenShown(route); });
    app_->setViewSink([this](Json view) { round_.push_back(eventMessage(view_events::view, view)); });
    app_->setChartSink([this](Json message) { round_.push_back(eventMessage(view_events::chart, message)); });
    app_->setRoundEnd([this] {
      auto texts = std::make_shared<std::vector<std::string>>(std::move(round_));
      round_.clear();
      hostPost_([this, texts] { bridge_.emitTexts(*texts); });
    });
    for (const std::string_view event :
         {view_events::ready, view_events::action, view_events::applied, view_events::charts, view_events::error})
      bridge_.keepFromPages(std::string(event));
    bridge_.listen(std::string(view_events::ready), [this](const Json&) { loop_.post([this] { app_->pageReady(); }); });
    bridge_.listen(std::string(view_events::action), [this](const Json& event) {
      loop_.post([this, payload = field(event, "payload")] { app_->pageAction(payload); });
    });
    bridge_.listen(std::string(view_events::applied), [this](const Json& event) {
      loop_.post([this, payload = field(event, "payload")] {
        app_->pageApplied(payload);
        if (!heartbeat_.ready()) health("ready");
        heartbeat_.pageDrawn();
      });
    });
    bridge_.listen(std::string(view_events::charts), [this](const Json& event) {
      loop_.post([this, payload = field(event, "payload")] { app_->pageChartsWanted(payload); });
    });
    bridge_.listen(std::string(view_events::error), [this](const Json& event) {
      loop_.post([this, payload = field(event, "payload")] { app_->pageError(payload); });
    });
  }

  void start() {
    loop_.post([this] {
      health("start");
      heartbeat_.start();
      app_->start();
    });
    if (ownThread_) thread_ = std::thread([this] { loop_.run(); });
  }

  void visibility(bool visible) {
    loop_.post([this, visible] { visible ? app_->onShow() : app_->onHide(); });
  }

  // What the station's installer watches after an update: this version started, then drew.
  void health(std::string_view kind) {
    if (auto error = update::recordHealth(stateDirectory() / update::healthFileName, kind, AppIdentity::version))
      log::warn("health record: " + *error);
  }

  ~Console() {
    // The updater's tasks report to this console's loop: they end first.
    updater_.shutdown();
    loop_.stop();
    if (thread_.joinable()) thread_.join();
    heartbeat_.stopping();  // the loop has stopped: nothing else touches its timers now
    app_.reset();
    peers_.reset();
    clipboard_.reset();
    keepAwake_.reset();
  }

 private:
  InstallationSettings settings_;
  Bridge& bridge_;
  std::function<void(std::function<void()>)> hostPost_;
  DesktopUpdater& updater_;
  std::unique_ptr<AsioLoop> holder_;
  AsioLoop& loop_;
  bool ownThread_;
  MemoryKeyValueStore memoryStore_;
  std::unique_ptr<SqliteKeyValueStore> store_;
  std::unique_ptr<LocalState> cache_;
  std::unique_ptr<PageClipboard> clipboard_;
  std::unique_ptr<PageKeepAwake> keepAwake_;
  std::unique_ptr<Peers> peers_;
  std::unique_ptr<ConsoleApp> app_;
  std::vector<std::string> round_;  // the wire messages of the publish under way
  SystemdNotifier serviceManager_;
  ServiceHeartbeat heartbeat_{loop_, serviceManager_};
  std::thread thread_;
};

// The updater's question as the window's own modal dialog, asked on the main thread.
class WindowQuestionDialog final : public QuestionDialog {
 public:
  explicit WindowQuestionDialog(WindowBackend& window) : window_(window) {}
  void ask(std::string title, std::string message, std::function<void(bool)> answer) override {
    window_.post([this, title = std::move(title), message = std::move(message), answer = std::move(answer)]() mutable {
      window_.askQuestion(title, message, std::move(answer));
    });
  }

 private:
  WindowBackend& window_;
};

// The page for a browser, on loopback (VELMORK_UI=browser).
std::unique_ptr<WindowBackend> makeBrowserWindow(const ResourceServer& resources, Bridge& bridge) {
  BrowserServerOptions options;
  const std::string port = envOr("VELMORK_UI_PORT", "0");
  options.port = static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  options.token = envOr("VELMORK_UI_TOKEN", "");
  options.endOnSignals = true;
  return std::make_unique<BrowserWindow>(resources, bridge, std::move(options));
}

// The window module sits beside the program; it is loaded only when the window opens.
std::unique_ptr<WindowBackend> loadWindowBackend(const InstallationSettings& settings, const ResourceServer& resources,
                                                 Bridge& bridge) {
  std::error_code ec;
  const auto directory = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  const std::string module = (directory / windowModuleName).string();
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) fatal(std::string("the window module cannot be loaded: ") + dlerror());
  auto* make = reinterpret_cast<MakeWindowBackend*>(dlsym(handle, makeWindowBackendSymbol));
  if (!make) fatal(std::string("the window module has no entry point: ") + dlerror());

  const WindowSettings window;
  WindowOptions options;
  options.title = std::string(AppIdentity::windowTitle);
  options.width = window.width;
  options.height = window.height;
  options.resizable = window.resizable;
  options.decorations = window.decorations;
  // A kiosk's window fills the screen without a frame; a desktop's keeps its title bar.
  options.fullScreen = window.fullScreen || settings.fullScreen;
  if (settings.fullScreen) options.decorations = false;
  options.maximised = window.maximised;
  options.alwaysOnTop = window.alwaysOnTop;
  options.skipTaskbar = window.skipTaskbar;
  options.visible = window.visible;
  options.focus = window.focus;
  options.startPage = std::string(window.startPage);
  options.iconRgba = windowIcon();
  options.iconSize = iconSize;
  options.snapshotFile = envOr("VELMORK_SNAPSHOT", "");
  options.stateDirectory = stateDirectory().string();
  // The module stays loaded for the rest of the run: the window system cannot be unloaded.
  return std::unique_ptr<WindowBackend>(make(resources, bridge, options));
}

}  // namespace
}  // namespace velmork

int main(int argc, char** argv) {
  using namespace velmork;
  // The operator's file first: it may set the log level too. Built in < file < environment.
  const auto configPath = configFilePath();
  const ConfigFile configFile = readConfigFile(configPath);
  applyToEnvironment(configFile);
  log::configureFromEnvironment();
  for (const std::string& problem : configFile.problems) log::warn("configuration: " + problem);
  // The program takes no command-line options; GTK alone looks at them.
  const InstallationSettings settings = installationSettings();
  const auto stateFolder = stateDirectory();
  log::info(describeSettings(settings) + ", state folder " + stateFolder.string() + " (file " +
            configPath.string() + (configFile.values.empty() ? ", nothing from it)" : ")"));
  // Before anything reaches the machine or the page: one console per state folder.
  ensurePrivateDirectory(stateFolder);
  auto folderLock = StateFolderLock::take(stateFolder);
  if (auto* refused = std::get_if<std::string>(&folderLock)) {
    log::error(*refused);
    return 1;
  }
  Bridge bridge{std::string(AppIdentity::version)};
  ResourceServer resources(builtInResources(), ContentPolicyConfig{"velmork:"});

  const bool browser = envOr("VELMORK_UI", "window") == "browser";
  std::unique_ptr<WindowBackend> window =
      browser ? makeBrowserWindow(resources, bridge) : loadWindowBackend(settings, resources, bridge);
  if (auto error = window->create(&argc, &argv)) fatal(*error);
  WindowQuestionDialog questions(*window);
  DesktopUpdater updater(settings, questions);
  Console console(settings, bridge, [&window](std::function<void()> task) { window->post(std::move(task)); }, updater,
                  window->sharedContext());
  window->onVisibility([&console](bool visible) { console.visibility(visible); });
  console.start();
  updater.requestCheck();  // the start-up check, beside the console's own start
  return window->run();
}
