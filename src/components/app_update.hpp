#pragma once
// The header's update element: "Upgrade" asks the host's updater for a check. The host answers
// with its own question dialog when a newer version exists; the element only logs what comes
// back ("desktopVersion", "update err--"), the operator sees nothing of it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_scope.hpp"
#include "core/json.hpp"
#include "core/loop.hpp"

namespace velmork {

// The updater status event: status "PENDING", "DOWNLOADED", "DONE", "UPTODATE" or "ERROR".
struct UpdaterStatusEvent {
  std::string status;
  std::optional<std::string> error;
};

// The desktop host as the update element reaches it. Every callback runs on the console loop.
class UpdateHost {
 public:
  using Unlisten = std::function<void()>;
  virtual ~UpdateHost() = default;
  virtual void applicationVersion(std::function<void(std::string version)> done) = 0;
  virtual Unlisten listenStatus(std::function<void(const UpdaterStatusEvent&)> listener) = 0;
  // The update-available notice ({version, date, body}); heard at most once per call.
  virtual Unlisten onceUpdateAvailable(std::function<void(const Json& notice)> listener) = 0;
  // The update-check request.
  virtual void requestCheck() = 0;
};

class AppUpdate {
 public:
  AppUpdate(Loop& loop, UpdateHost& host);
  ~AppUpdate();

  // `update`: the application version, then one check.
  void update();

  const std::string& version() const { return version_; }
  std::size_t pendingChecks() const { return pending_.size(); }

 private:
  struct Check {
    UpdateHost::Unlisten available, status;
  };
  void check();
  void finish(std::uint64_t id);

  UpdateHost& host_;
  std::string version_;
  std::uint64_t nextCheck_ = 1;
  std::map<std::uint64_t, Check> pending_;
  AsyncScope scope_;
};

}  // namespace velmork
