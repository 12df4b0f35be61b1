#pragma once
// The updater: a check with the operator's confirmation, then download, signature check,
// unpacking and the installer hand-off. Checks run as tasks on the updater's own small pool,
// side by side; a task blocks only itself on the network. A question holds no task: it is asked
// and the check goes on, as a new task, once it is answered, so any number of checks can wait
// for their questions at once. Every failure reaches the console as an updater status "ERROR"
// with its text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/process.hpp"
#include "platform/question_dialog.hpp"
#include "update/install_handoff.hpp"
#include "update/update_check.hpp"

namespace velmork::update {

struct UpdaterStatus {
  std::string status;  // "PENDING", "DOWNLOADED", "DONE", "UPTODATE", "ERROR"
  std::optional<std::string> error;
};

struct UpdaterSettings {
  CheckSettings check;
  std::string publicKey;    // Base64 of the minisign public-key file
  std::string packageName;  // named in the question
  std::uint64_t maxPackageBytes = 512ull * 1024 * 1024;
  std::int64_t downloadTimeoutMs = 30 * 60 * 1000;
  // A station's spool folder: a verified package goes to the root installer service there,
  // which checks it again, installs it and restarts the kiosk; empty: the install hand-off.
  std::filesystem::path spoolFolder{};
  std::filesystem::path workFolder{};  // where packages are unpacked; empty: the system's temporary folder
};

// Runs a task on the updater's pool (the continuation of a check after its question).
using UpdaterTasks = std::function<void(std::function<void(std::stop_token)>)>;

struct UpdaterParts {
  BlockingHttp& http;
  QuestionDialog& dialog;
  InstallHandoff& handoff;
  ProcessControl& process;
  // From the updater's tasks; the receiver passes it on to the console.
  std::function<void(const UpdaterStatus&)> status;
  // Calls `go` (on a thread of its choosing) once nobody trains at the console; nothing: at once.
  std::function<void(std::function<void()> go)> whenNobodyTrains = {};
};

class Updater {
 public:
  static constexpr std::string_view errorStatus = "ERROR";
  static constexpr std::string_view restartTitle = "Ready to Restart";
  static constexpr std::string_view restartMessage =
      "The update held nothing to install, do you want to restart the application now?";

  Updater(UpdaterSettings settings, UpdaterParts parts);

  // One check with dialog. It runs on the calling task up to the question; what follows the
  // answer runs through `tasks` (on the answering thread when there are none), and not at all
  // once `stop` is requested.
  void checkWithDialog(std::stop_token stop = {}, UpdaterTasks tasks = {});

  std::string userAgent() const;
  static std::string questionTitle(std::string_view packageName);
  static std::string questionMessage(std::string_view packageName, std::string_view offered, std::string_view current,
                                     std::string_view notes);

 private:
  void fail(const std::string& error);
  // Download, verify, unpack and hand off; the error text when that failed before the hand-off.
  std::optional<std::string> install(const Release& release, std::stop_token stop, const UpdaterTasks& tasks);
  void restartAfterNothingInstalled(std::stop_token stop, const UpdaterTasks& tasks);
  // Asks, and runs `then` with the answer as a task of its own; a stopped check is not continued.
  void ask(std::string title, std::string message, std::stop_token stop, UpdaterTasks tasks,
           std::function<void(bool yes, std::stop_token)> then);
  // Runs `then` once nobody trains, as a task of its own; a stopped check is not continued.
  void whenNobodyTrains(std::stop_token stop, UpdaterTasks tasks, std::function<void(std::stop_token)> then);
  // Unpack and hand off, or leave in the station's spool, a verified package.
  std::optional<std::string> handOver(const Release& release, const std::string& package, std::stop_token stop,
                                      const UpdaterTasks& tasks);

  UpdaterSettings settings_;
  UpdaterParts parts_;
};

// The updater's task pool. Destroying it stops the running checks (network waits and open
// questions end) and joins its threads.
class UpdateService {
 public:
  explicit UpdateService(Updater& updater, int threads = 3);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Starts one check with dialog as a task of its own; from any thread.
  void requestCheck();

 private:
  struct Pool;
  Updater& updater_;
  // Shared with the questions' answers, which may come after the pool is gone.
  std::shared_ptr<Pool> pool_;
};

}  // namespace velmork::update
