#include "main/peers.hpp"

#include "core/asio_loop.hpp"
#include "core/log.hpp"
#include "link/beast_machine_transport.hpp"
#include "link/live_store.hpp"
#include "link/machine_link.hpp"

namespace velmork {
namespace {

// Until the cloud client's HTTP transport is part of the build, start-up runs without launch
// data (as with no network) and errors are only logged.
class NoLaunchData final : public LaunchDataSource {
 public:
  void initData(std::function<void(std::optional<Json>)> done) override { done(std::nullopt); }
};

class LogOnlyErrorReporting final : public ErrorReporting {
 public:
  void start() override {}
  void reportPageError(const Json&) override {}
};

class LinkAdapter final : public LinkReconnect {
 public:
  MachineLink* link = nullptr;
  void nrconnect() override {
    if (link) link->nrconnect();
  }
};

class RealPeers final : public Peers {
 public:
  RealPeers(AsioLoop& loop, LocalState& cache, const InstallationSettings& settings)
      : loop_(loop), cache_(cache), settings_(settings), transport_(loop) {}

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
  void registerScreens(ConsoleServices&) override {}

 private:
  AsioLoop& loop_;
  LocalState& cache_;
  InstallationSettings settings_;
  BeastMachineTransport transport_;
  LiveStore store_;
  std::unique_ptr<MachineLink> link_;
  LinkAdapter adapter_;
  NoLaunchData launchData_;
  LogOnlyErrorReporting errors_;
};

}  // namespace

std::unique_ptr<Peers> makePeers(AsioLoop& loop, LocalState& cache, const InstallationSettings& settings) {
  return std::make_unique<RealPeers>(loop, cache, settings);
}

}  // namespace velmork
