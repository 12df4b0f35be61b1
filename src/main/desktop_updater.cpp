#include "main/desktop_updater.hpp"

#include "core/log.hpp"
#include "platform/linux/process_control.hpp"
#include "update/install_handoff.hpp"
#include "update/loop_http.hpp"
#include "update/package_archive.hpp"
#include "update/updater.hpp"

namespace velmork {

ConsoleUpdateHost::ConsoleUpdateHost(Loop& loop, std::string applicationVersion, std::function<void()> requestCheck)
    : loop_(loop),
      version_(std::move(applicationVersion)),
      requestCheck_(std::move(requestCheck)),
      scope_(loop),
      deliverOnLoop_(scope_.guard([this](const UpdaterStatusEvent& event) { deliver(event); })),
      gateOnLoop_(scope_.guard([this](std::function<void()> go) { gate_.whenNobodyTrains(std::move(go)); })) {}

ConsoleUpdateHost::~ConsoleUpdateHost() = default;

void ConsoleUpdateHost::applicationVersion(std::function<void(std::string)> done) {
  // Answered later, as the host's version operation is.
  scope_.post([done = std::move(done), version = version_] { done(version); });
}

UpdateHost::Unlisten ConsoleUpdateHost::listenStatus(std::function<void(const UpdaterStatusEvent&)> listener) {
  const auto id = nextId_++;
  statusListeners_.emplace(id, std::move(listener));
  return scope_.guard([this, id] { statusListeners_.erase(id); });
}

UpdateHost::Unlisten ConsoleUpdateHost::onceUpdateAvailable(std::function<void(const Json&)> listener) {
  // This host asks the operator itself and never sends the notice; the listener is kept so that
  // a check can still end on it.
  const auto id = nextId_++;
  availableListeners_.emplace(id, std::move(listener));
  return scope_.guard([this, id] { availableListeners_.erase(id); });
}

void ConsoleUpdateHost::requestCheck() {
  if (requestCheck_) requestCheck_();
}

void ConsoleUpdateHost::publishStatus(UpdaterStatusEvent event) {
  loop_.post([deliver = deliverOnLoop_, event = std::move(event)]() mutable { deliver(event); });
}

void ConsoleUpdateHost::whenNobodyTrains(std::function<void()> go) {
  loop_.post([gate = gateOnLoop_, go = std::move(go)]() mutable { gate(std::move(go)); });
}

void ConsoleUpdateHost::deliver(const UpdaterStatusEvent& event) {
  // A listener may remove itself or others while the event goes round.
  std::vector<std::uint64_t> ids;
  // The ids are copied first because erasing during the walk could invalidate the iterator. If
  // listener 1 removes listener 2 of three, the lookup of 2 fails and 3 still gets the event; one
  // added meanwhile waits for the next event.
  for (const auto& [id, listener] : statusListeners_) ids.push_back(id);
  for (auto id : ids) {
    auto found = statusListeners_.find(id);
    if (found == statusListeners_.end()) continue;
    // Called through a copy, since a listener that removes itself destroys the stored function
    // while it is running.
    auto listener = found->second;
    listener(event);
  }
}

namespace {

update::UpdaterSettings updaterSettings(const InstallationSettings& settings) {
  update::UpdaterSettings s{{{settings.updateManifestUrl}, std::string(AppIdentity::version), update::thisPlatform()},
                            settings.updaterPublicKey,
                            std::string(AppIdentity::packageName)};
  s.check.failedVersionsFile = settings.updateFailedList;
  s.spoolFolder = settings.updateSpool;
  return s;
}

}  // namespace

struct DesktopUpdater::Parts {
  Parts(const InstallationSettings& settings, QuestionDialog& dialog, std::function<void(const update::UpdaterStatus&)> status,
        std::function<void(std::function<void()>)> whenNobodyTrains)
      : handoff(process, update::splitCommand(settings.updateInstallCommand), readDebField),
        updater(updaterSettings(settings),
                update::UpdaterParts{http, dialog, handoff, process, std::move(status), std::move(whenNobodyTrains)}),
        service(updater) {}
  update::LoopHttp http;
  LinuxProcessControl process;
  update::DebianHandoff handoff;
  update::Updater updater;
  update::UpdateService service;  // last: its tasks use everything above
};

namespace {

// What an earlier run unpacked was either installed from, and so is done with, or left by a run
// that ended first; no check of this run has begun yet.
bool removeEarlierUpdateFolders() {
  update::removeUpdateFolders();
  return true;
}

}  // namespace

DesktopUpdater::DesktopUpdater(const InstallationSettings& settings, QuestionDialog& dialog)
    : foldersCleared_(removeEarlierUpdateFolders()),
      parts_(std::make_unique<Parts>(settings, dialog, [this](const update::UpdaterStatus& status) {
        std::lock_guard lock(mutex_);
        if (host_) host_->publishStatus(UpdaterStatusEvent{status.status, status.error});
      }, [this](std::function<void()> go) {
        std::unique_lock lock(mutex_);
        if (!host_) {
          lock.unlock();
          return go();
        }
        host_->whenNobodyTrains(std::move(go));
      })) {}

DesktopUpdater::~DesktopUpdater() { shutdown(); }

void DesktopUpdater::shutdown() {
  std::unique_ptr<Parts> parts;
  {
    std::lock_guard lock(mutex_);
    // With the pointer moved out, a later requestCheck finds null and does nothing, and a second
    // shutdown, such as the destructor's, has nothing left to end.
    parts = std::move(parts_);
  }
  parts.reset();  // joins the pool, outside the lock: a finishing task may still report
}

ConsoleUpdateHost& DesktopUpdater::consoleHost(Loop& loop) {
  std::lock_guard lock(mutex_);
  // Only the first call's loop is used; later calls return the same host.
  if (!host_) host_ = std::make_unique<ConsoleUpdateHost>(loop, std::string(AppIdentity::version), [this] { requestCheck(); });
  return *host_;
}

void DesktopUpdater::requestCheck() {
  std::lock_guard lock(mutex_);
  if (parts_) parts_->service.requestCheck();
}

}  // namespace velmork
