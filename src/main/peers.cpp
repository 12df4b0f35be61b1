#include "main/peers.hpp"

#include "core/log.hpp"

namespace velmork {
namespace {

// Until the machine link client and the cloud client are part of the build, start-up runs
// against these: no machine, no launch data, errors only logged.
class NoLink final : public LinkReconnect {
 public:
  void nrconnect() override { log::debug("socketCheck nrconnect: no machine link in this build"); }
};

class NoLaunchData final : public LaunchDataSource {
 public:
  void initData(std::function<void(std::optional<Json>)> done) override { done(std::nullopt); }
};

class LogOnlyErrorReporting final : public ErrorReporting {
 public:
  void start() override {}
  void reportPageError(const Json&) override {}
};

class BuiltInPeers final : public Peers {
 public:
  LinkReconnect& createLink() override {
    log::info("machine link: not in this build yet");
    return link_;
  }
  std::optional<std::int64_t> lastMachineMessage() override { return std::nullopt; }
  LaunchDataSource& launchData() override { return launchData_; }
  ErrorReporting& errorReporting() override { return errors_; }
  void registerScreens(ConsoleServices&) override {}

 private:
  NoLink link_;
  NoLaunchData launchData_;
  LogOnlyErrorReporting errors_;
};

}  // namespace

std::unique_ptr<Peers> makePeers(Loop&, LocalState&, const InstallationSettings&) {
  return std::make_unique<BuiltInPeers>();
}

}  // namespace velmork
