/*
 * Reads the application version, then opens a check with two host listeners under one id.
 * Whichever listener first hears a final outcome calls finish(), which removes both. Checks still
 * open when the scope ends are unsubscribed there.
 */
#include "components/app_update.hpp"

#include "core/log.hpp"

namespace velmork {

AppUpdate::AppUpdate(Loop& loop, UpdateHost& host) : host_(host), scope_(loop) {
  scope_.onEnd([this] {
    for (auto& [id, check] : pending_) {
      if (check.available) check.available();
      if (check.status) check.status();
    }
    pending_.clear();
  });
}

AppUpdate::~AppUpdate() = default;

void AppUpdate::update() {
  host_.applicationVersion(scope_.guard([this](std::string version) {
    version_ = std::move(version);
    log::info("desktopVersion " + version_);
    check();
  }));
}

void AppUpdate::check() {
  // A fresh id per check lets repeated updates overlap without ending one another.
  const std::uint64_t id = nextCheck_++;
  Check& entry = pending_[id];
  // Either outcome ends this check; one that gets no answer stays pending.
  entry.available = host_.onceUpdateAvailable(scope_.guard([this, id](const Json& notice) {
    log::info("update available " + toText(notice));
    finish(id);
  }));
  entry.status = host_.listenStatus(scope_.guard([this, id](const UpdaterStatusEvent& event) {
    if (event.error) {
      log::warn("update err-- " + *event.error);
      finish(id);
    } else if (event.status == "UPTODATE") {
      // Any other status without an error leaves the check open.
      finish(id);
    }
  }));
  // Requested last, so both listeners are in place before an answer can come.
  host_.requestCheck();
}

// A second outcome for the same check finds no entry and does nothing. The entry is erased before
// its listeners are removed.
void AppUpdate::finish(std::uint64_t id) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  Check check = std::move(found->second);
  pending_.erase(found);
  if (check.available) check.available();
  if (check.status) check.status();
}

}  // namespace velmork
