#include "main/peers.hpp"

#include "core/asio_loop.hpp"
#include "cloud/beast_http_client.hpp"
#include "cloud/cloud_api.hpp"
#include "cloud/cloud_client.hpp"
#include "cloud/cloud_outbox.hpp"
#include "cloud/cloud_settings.hpp"
#include "cloud/error_reporter.hpp"
#include "cloud/toast_sink.hpp"
#include "components/rest_timer.hpp"
#include "core/log.hpp"
#include "link/beast_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"
#include "pages/home/home_controller.hpp"
#include "pages/home/setting_controller.hpp"
#include "pages/login/login_controller.hpp"
#include "pages/training/training_controller.hpp"
#include "platform/linux/sound_server.hpp"

namespace velmork {
namespace {

// The cloud's toasts go to the console's toast once start-up has made it.
class ToastForwarder final : public ToastSink {
 public:
  // Null until registerScreens sets it; texts that arrive earlier are dropped.
  Toast* toast = nullptr;
  void showToast(std::string_view text) override {
    if (toast) toast->show(std::string(text));
  }
};

// Turns a cloud result into an optional: the data on success, nothing on any failure, so the
// caller does not learn the cause.
class CloudLaunchData final : public LaunchDataSource {
 public:
  explicit CloudLaunchData(CloudApi& api) : api_(api) {}
  void initData(std::function<void(std::optional<Json>)> done) override {
    api_.user.initData([done = std::move(done)](const CloudResult& result) {
      if (result.success()) {
        done(result.data());
      } else {
        done(std::nullopt);
      }
    });
  }

 private:
  CloudApi& api_;
};

class CloudErrorReporting final : public ErrorReporting {
 public:
  CloudErrorReporting(Loop& loop, HttpClient& http, const std::string& address, LocalState& cache)
      : loop_(loop), http_(http), address_(address), cache_(cache) {}
  void start() override {
    reporter_ = ErrorReporter::create(loop_, http_, address_, ErrorReporterOptions{releaseName()},
                                      [this] { return cache_.getToken(); });
    if (reporter_) reporter_->attachTo(loop_);
  }
  void reportPageError(const Json& error) override {
    if (!reporter_) return;
    const Json& message = field(error, "message");
    const Json& stack = field(error, "stack");
    reporter_->reportPageError(message.is_string() ? message.get<std::string>() : toText(error),
                               textOr(stack));
  }
  void reportError(std::string_view what) override {
    if (reporter_) reporter_->report(what);
  }

 private:
  Loop& loop_;
  HttpClient& http_;
  std::string address_;
  LocalState& cache_;
  std::unique_ptr<ErrorReporter> reporter_;
};

// Gives the console one lasting object to hold for the link. With no link set, reconnecting does
// nothing and the message rate is 0.
class LinkAdapter final : public LinkReconnect {
 public:
  MachineLink* link = nullptr;
  void nrconnect() override {
    if (link) link->nrconnect();
  }
  double messagesPerSecond() const override { return link ? link->messagesPerSecond() : 0; }
};

class RealPeers final : public Peers {
 public:
  RealPeers(AsioLoop& loop, LocalState& cache, const InstallationSettings& settings, Clipboard& clipboard,
            KeepAwake& keepAwake, UpdateHost* update)
      : loop_(loop),
        cache_(cache),
        settings_(settings),
        transport_(loop),
        http_(makeBeastHttpClient(loop)),
        cloud_(loop, *http_, cache, toasts_, settings.cloudBase),
        api_(cloud_),
        outbox_(loop, cloud_, cache),
        launchData_(api_),
        errors_(loop, *http_, settings.errorDsn, cache),
        clipboard_(clipboard),
        keepAwake_(keepAwake),
        update_(update) {}

  // The link ends before all other members. By declaration order alone it would outlast the cloud
  // parts and the sound, which are declared after it.
  ~RealPeers() override { link_.reset(); }

  LinkReconnect& createLink() override {
    link_ = std::make_unique<MachineLink>(loop_, transport_, store_, cache_,
                                          MachineLink::consoleOptions(settings_.machineUrl));
    adapter_.link = link_.get();
    return adapter_;
  }
  std::optional<std::int64_t> lastMachineMessage() override { return store_.global().time("heart"); }
  LaunchDataSource& launchData() override { return launchData_; }
  ErrorReporting& errorReporting() override { return errors_; }
  void registerScreens(ConsoleServices& services) override {
    toasts_.toast = &services.toast;
    rest_ = std::make_unique<RestTimer>(
        RestTimerParts{services.loop, services.state, services.texts, services.toast, sound_, services.changed});
    services.navigator.setFactory(routes::login, [this, &services](const Route&) {
      return std::make_unique<LoginController>(services, api_.user);
    });
    services.navigator.setFactory(routes::home, [this, &services](const Route& route) {
      return std::make_unique<HomeController>(services, HomeParts{*link_, store_, api_, outbox_, clipboard_, sound_, {}, update_, rest_.get(), idleTimes_}, route);
    });
    services.navigator.setFactory(routes::setting, [this, &services](const Route&) {
      return std::make_unique<SettingController>(services, SettingParts{*link_, store_, api_, AppIdentity::version});
    });
    services.navigator.setFactory(routes::training, [this, &services](const Route& route) {
      return std::make_unique<TrainingController>(
          services, TrainingParts{*link_, store_, outbox_, clipboard_, sound_, keepAwake_, {}, rest_.get()}, route);
    });
    // Results an earlier run could not deliver go out now that the loop runs.
    outbox_.start();
  }

 private:
  AsioLoop& loop_;
  LocalState& cache_;
  InstallationSettings settings_;
  BeastMachineTransport transport_;
  LiveStore store_;
  std::unique_ptr<MachineLink> link_;
  LinkAdapter adapter_;
  ToastForwarder toasts_;
  std::unique_ptr<HttpClient> http_;
  CloudClient cloud_;
  CloudApi api_;
  CloudOutbox outbox_;
  CloudLaunchData launchData_;
  CloudErrorReporting errors_;
  Clipboard& clipboard_;
  KeepAwake& keepAwake_;
  UpdateHost* update_;
  SoundServer sound_;
  std::unique_ptr<RestTimer> rest_;  // made with the screens: it shows on them and uses their toast
  const IdleTimes idleTimes_ = IdleTimes::fromEnvironment();
};

}  // namespace

// Apart from the settings, the arguments are kept by reference or pointer, so they must outlive
// the returned object.
std::unique_ptr<Peers> makePeers(AsioLoop& loop, LocalState& cache, const InstallationSettings& settings,
                                 Clipboard& clipboard, KeepAwake& keepAwake, UpdateHost* update) {
  return std::make_unique<RealPeers>(loop, cache, settings, clipboard, keepAwake, update);
}

}  // namespace velmork
