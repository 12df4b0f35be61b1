#pragma once
// The desktop host's updater as the program wires it: the update service on its own task
// pool, the question dialog of the backend in use, the installer hand-off of this system, and
// the console's side of the updater events (`UpdateHost`).
#include <functional>
#include <memory>
#include <mutex>

#include "components/app_update.hpp"
#include "components/update_gate.hpp"
#include "core/async_scope.hpp"
#include "core/loop.hpp"
#include "main/config.hpp"
#include "platform/question_dialog.hpp"

namespace velmork {

// The console's view of the host's updater. Listeners live on the console loop; the updater's
// events are posted there from its tasks.
class ConsoleUpdateHost final : public UpdateHost {
 public:
  ConsoleUpdateHost(Loop& loop, std::string applicationVersion, std::function<void()> requestCheck);
  ~ConsoleUpdateHost() override;

  void applicationVersion(std::function<void(std::string)> done) override;
  Unlisten listenStatus(std::function<void(const UpdaterStatusEvent&)> listener) override;
  Unlisten onceUpdateAvailable(std::function<void(const Json&)> listener) override;
  void requestCheck() override;

  // From any thread.
  void publishStatus(UpdaterStatusEvent event);
  // From any thread: `go` runs on the console loop once nobody trains.
  void whenNobodyTrains(std::function<void()> go);
  // On the console loop: the screen now on top.
  void screenShown(std::string_view route) { gate_.shown(route); }

 private:
  void deliver(const UpdaterStatusEvent& event);

  Loop& loop_;
  std::string version_;
  std::function<void()> requestCheck_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::function<void(const UpdaterStatusEvent&)>> statusListeners_;
  std::map<std::uint64_t, std::function<void(const Json&)>> availableListeners_;
  UpdateGate gate_;
  AsyncScope scope_;
  // Made once on the loop's side and only copied by the updater's threads: the guard's flag is
  // read on the loop alone, where the scope ends.
  const std::function<void(const UpdaterStatusEvent&)> deliverOnLoop_;
  const std::function<void(std::function<void()>)> gateOnLoop_;
};

class DesktopUpdater {
 public:
  DesktopUpdater(const InstallationSettings& settings, QuestionDialog& dialog);
  ~DesktopUpdater();

  // The console's side; `loop` is the console loop. Made once, before the first check.
  ConsoleUpdateHost& consoleHost(Loop& loop);
  // One check with dialog in the background; from any thread. Nothing after `shutdown`.
  void requestCheck();
  // Ends the running checks (open questions and downloads included); before the console goes.
  void shutdown();

 private:
  struct Parts;
  bool foldersCleared_;  // before the parts: the first check must not find its folder removed
  std::unique_ptr<Parts> parts_;
  std::mutex mutex_;
  std::unique_ptr<ConsoleUpdateHost> host_;
};

}  // namespace velmork
