/*
 * Takes one update check from the manifest to the installer: it looks for a newer release, waits
 * until nobody trains, asks the operator, downloads and verifies the package, waits again, then
 * leaves it in the spool folder or unpacks it and starts the installer. A wait or a question
 * leaves a continuation behind, which owns copies of what it needs and returns to the pool through
 * UpdaterTasks. These continuations hold a plain pointer to the Updater, so it has to outlive
 * them. UpdateService owns the threads and the stop source, and hands each task a token to watch.
 */
#include "update/updater.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/log.hpp"
#include "update/package_archive.hpp"
#include "update/signature.hpp"
#include "update/update_spool.hpp"

namespace velmork::update {

Updater::Updater(UpdaterSettings settings, UpdaterParts parts) : settings_(std::move(settings)), parts_(std::move(parts)) {}

std::string Updater::userAgent() const { return "velmork-updater/" + settings_.check.currentVersion; }

std::string Updater::questionTitle(std::string_view packageName) {
  return "A new version of " + std::string(packageName) + " is available! ";
}

std::string Updater::questionMessage(std::string_view packageName, std::string_view offered, std::string_view current,
                                     std::string_view notes) {
  return std::string(packageName) + " " + std::string(offered) + " is now available -- you have " +
         std::string(current) + ".\n\nWould you like to install it now?\n\nRelease Notes:\n" + std::string(notes);
}

// The status callback is optional; without one the failure is only logged.
void Updater::fail(const std::string& error) {
  log::warn("update: " + error);
  if (parts_.status) parts_.status(UpdaterStatus{std::string(errorStatus), error});
}

// The answer may come long after the asking task has ended, so the lambda owns `tasks` and `then`
// and looks at the stop token again when it is called. Through `tasks`, `then` gets the new task's
// token; without them it gets the check's own.
void Updater::ask(std::string title, std::string message, std::stop_token stop, UpdaterTasks tasks,
                  std::function<void(bool, std::stop_token)> then) {
  parts_.dialog.ask(std::move(title), std::move(message),
                    [stop, tasks = std::move(tasks), then = std::move(then)](bool yes) mutable {
                      if (stop.stop_requested()) return;
                      if (!tasks) return then(yes, stop);
                      tasks([yes, then = std::move(then)](std::stop_token taskStop) { then(yes, taskStop); });
                    });
}

void Updater::whenNobodyTrains(std::stop_token stop, UpdaterTasks tasks, std::function<void(std::stop_token)> then) {
  // With no gate set, `then` runs right here, before this method returns.
  if (!parts_.whenNobodyTrains) return then(stop);
  parts_.whenNobodyTrains([stop, tasks = std::move(tasks), then = std::move(then)]() mutable {
    if (stop.stop_requested()) return;
    if (!tasks) return then(stop);
    tasks(std::move(then));
  });
}

void Updater::checkWithDialog(std::stop_token stop, UpdaterTasks tasks) {
  const auto& addresses = settings_.check.manifestAddresses;
  // all_of is also true for an empty list, so no addresses at all and a list of blank ones both
  // end here; one filled-in address is enough to go on.
  if (std::all_of(addresses.begin(), addresses.end(), [](const std::string& a) { return a.empty(); })) {
    // An installation that takes its updates another way: a fact, not a failure.
    log::info("update: no update manifest configured; updates are not checked");
    return;
  }
  auto outcome = checkForUpdate(settings_.check, parts_.http, stop);
  if (auto* failure = std::get_if<CheckFailure>(&outcome)) return fail(failure->error);
  const auto& found = std::get<std::optional<Release>>(outcome);
  if (!found) {
    log::info("update: " + settings_.check.currentVersion + " is the newest version");
    return;
  }
  // `release` is copied because `outcome` is gone once this method returns, which may be before
  // the gate opens.
  whenNobodyTrains(stop, tasks, [this, release = *found, tasks](std::stop_token gateStop) {
    ask(questionTitle(settings_.packageName),
        questionMessage(settings_.packageName, release.versionText, settings_.check.currentVersion, release.notes),
        gateStop, tasks, [this, release, tasks](bool yes, std::stop_token taskStop) {
          if (!yes) return;
          if (auto error = install(release, taskStop, tasks)) fail(*error);
        });
  });
}

// An empty result means the package was verified and its hand-over arranged, not that it is
// installed. Errors after that point are reported by the continuation below, so the caller does
// not report them a second time.
std::optional<std::string> Updater::install(const Release& release, std::stop_token stop, const UpdaterTasks& tasks) {
  HttpRequest request;
  request.method = "GET";
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", userAgent()}};
  request.timeoutMs = settings_.downloadTimeoutMs;
  request.maxBodyBytes = settings_.maxPackageBytes;
  HttpOutcome outcome = parts_.http.get(std::move(request), stop);
  if (!outcome.response) return "Download request failed: " + outcome.failure;
  // Any 2xx counts as success: 206 passes here, 304 and 404 end the install with their number in
  // the error text.
  if (outcome.response->status < 200 || outcome.response->status > 299)
    return "Download request failed with status: " + std::to_string(outcome.response->status);
  // The package stays in memory, once, until it is verified and unpacked.
  std::string package = std::move(outcome.response->body);

  // The check runs on the bytes in memory, before the first write to the spool or the work folder.
  if (auto error = verifyPackageSignature(package, settings_.publicKey, release.signature)) return *error;
  // A set begun while the package came in is not cut short by the hand-off.
  auto verified = std::make_shared<const std::string>(std::move(package));
  // std::function copies its captures, and the package may be as large as maxPackageBytes; the
  // shared pointer makes each copy cost a pointer instead of the whole package.
  whenNobodyTrains(stop, tasks, [this, release, verified, tasks](std::stop_token gateStop) {
    if (auto error = handOver(release, *verified, gateStop, tasks)) fail(*error);
  });
  return std::nullopt;
}

std::optional<std::string> Updater::handOver(const Release& release, const std::string& package, std::stop_token stop,
                                             const UpdaterTasks& tasks) {
  // With a spool folder set, the method ends inside this branch: nothing is unpacked here and the
  // process does not exit.
  if (!settings_.spoolFolder.empty()) {
    // The station's installer checks, installs and restarts this console; it runs on till then.
    if (auto error = writeToSpool(settings_.spoolFolder, package, release.signature, release.versionText)) return *error;
    log::info("update: " + release.versionText + " verified and handed to the station's installer in " +
              settings_.spoolFolder.string());
    return std::nullopt;
  }
  auto extracted = extractPackage(package, settings_.workFolder);
  if (auto* failure = std::get_if<ExtractFailure>(&extracted)) return failure->error;
  const auto& folder = std::get<std::filesystem::path>(extracted);
  log::info("update: " + release.versionText + " verified and unpacked into " + folder.string());

  // The unpacked content must match the version that was offered. If not, the folder is removed
  // first; the error_code overload keeps a failed removal from throwing and hiding the mismatch
  // text.
  if (auto wrong = parts_.handoff.mismatch(folder, release.versionText)) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return *wrong;
  }
  const HandoffResult handoff = parts_.handoff.install(folder, release.withElevatedTask);
  // After a real hand-off the folder has to stay, since the installer still reads from it while
  // this process ends.
  if (handoff.kind != HandoffResult::handedOff) {
    // The installer has what it needs only when it was handed off; what it left behind goes at the next start.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  switch (handoff.kind) {
    case HandoffResult::handedOff:
      log::info("update: installing " + handoff.detail + "; the console ends now");
      parts_.process.exitNow(0);
      return std::nullopt;
    case HandoffResult::notStarted:
      // Only this attempt ends; the console keeps running and is not told.
      log::error("update: the installer could not be started: " + handoff.detail);
      return std::nullopt;
    case HandoffResult::nothingToInstall:
      log::info("update: " + handoff.detail + "; nothing to install");
      restartAfterNothingInstalled(stop, tasks);
      return std::nullopt;
  }
  return std::nullopt;
}

void Updater::restartAfterNothingInstalled(std::stop_token stop, const UpdaterTasks& tasks) {
  ask(std::string(restartTitle), std::string(restartMessage), stop, tasks, [this](bool yes, std::stop_token) {
    if (!yes) return;
    // The new process is started before this one exits, so a failed start leaves the operator with
    // a running console.
    if (auto error = parts_.process.start(parts_.process.programPath().string(), {})) {
      log::error("update: the console could not be started again: " + *error);
      return;
    }
    parts_.process.exitNow(0);
  });
}

// `threads` is declared last and so destroyed first, which keeps `stop` alive until the worker
// threads are gone.
struct UpdateService::Pool {
  explicit Pool(int threads) : threads(static_cast<std::size_t>(threads)) {}
  std::stop_source stop;
  boost::asio::thread_pool threads;
};

UpdateService::UpdateService(Updater& updater, int threads)
    : updater_(updater), pool_(std::make_shared<Pool>(threads)) {}

UpdateService::~UpdateService() {
  // The stop must come before the join: join waits for running and queued tasks, and the request
  // lets the running ones end early and makes runGuarded skip the queued ones.
  pool_->stop.request_stop();
  pool_->threads.join();
}

namespace {

// An exception leaving a handler on an asio thread_pool ends the whole process, so it is caught
// and logged here and costs just this one check.
void runGuarded(const std::function<void(std::stop_token)>& task, std::stop_token stop) {
  if (stop.stop_requested()) return;
  try {
    task(stop);
  } catch (const std::exception& e) {
    log::error(std::string("update: a check ended with an unexpected error: ") + e.what());
  }
}

}  // namespace

void UpdateService::requestCheck() {
  // Continuations reach the pool only while it lives; the pool outlives neither the updater nor its service.
  UpdaterTasks tasks = [pool = std::weak_ptr<Pool>(pool_)](std::function<void(std::stop_token)> task) {
    // The locked pointer keeps the pool alive until the post is done; an answer that comes after
    // the pool is gone is dropped.
    auto alive = pool.lock();
    if (!alive || alive->stop.stop_requested()) return;
    boost::asio::post(alive->threads, [task = std::move(task), stop = alive->stop.get_token()] { runGuarded(task, stop); });
  };
  boost::asio::post(pool_->threads, [this, tasks, stop = pool_->stop.get_token()] {
    // `tasks` can be captured by reference because runGuarded calls the lambda before it returns;
    // checkWithDialog then takes its own copy.
    runGuarded([this, &tasks](std::stop_token s) { updater_.checkWithDialog(s, tasks); }, stop);
  });
}

}  // namespace velmork::update
