#include "core/view_publisher.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "core/log.hpp"
#include "core/view_diff.hpp"

namespace velmork {

ViewPublisher::ViewPublisher(const Navigator& navigator, const Toast& toast, std::function<Json()> global)
    : navigator_(navigator), toast_(toast), global_(std::move(global)) {}

bool ViewPublisher::publish(std::uint64_t round) {
  bool sent = false;
  if (sink_) {
    try {
      if (!pageHasView_) sent = publishWhole(round);
      else if (viewChanged_) sent = publishChanges(round);
      else if (!liveScreens_.empty()) sent = publishLive(round);
    } catch (const std::exception& e) {
      // A view that cannot be built must not take the loop down; the page is sent everything anew.
      log::error(std::string("publishing the view failed: ") + e.what());
      pageHasView_ = false;
    }
  }
  viewChanged_ = false;
  liveScreens_.clear();
  return sent;
}

namespace {

Json screenView(const ScreenInstance& screen) {
  if (!screen.controller) return Json::object();
  Json view = screen.controller->view();
  return view.is_object() ? std::move(view) : Json::object();
}

std::optional<std::uint64_t> screenRevision(const ScreenInstance& screen) {
  return screen.controller ? screen.controller->viewRevision() : std::nullopt;
}

Json screenEntry(const ScreenInstance& screen, const Json& view) {
  Json entry = Json::object();
  entry["id"] = screen.id;
  entry["route"] = screen.route.path;
  Json params = Json::object();
  for (const auto& [name, value] : screen.route.params) params[name] = value;
  entry["params"] = std::move(params);
  entry["view"] = view;
  return entry;
}

}  // namespace

Json ViewPublisher::toastView() const {
  if (const auto& shown = toast_.current()) {
    Json view{{"id", shown->id}, {"text", shown->text}};
    if (!shown->icon.empty()) view["icon"] = shown->icon;
    return view;
  }
  return nullptr;
}

bool ViewPublisher::publishWhole(std::uint64_t round) {
  published_.clear();
  Json stack = Json::array();
  for (const ScreenInstance& screen : navigator_.stack()) {
    published_.push_back({screen.id, screenRevision(screen), screenView(screen)});
    stack.push_back(screenEntry(screen, published_.back().view));
  }
  publishedToast_ = toastView();
  publishedGlobal_ = global_();
  Json message = Json::object();
  message["seq"] = seq_++;
  message["stack"] = std::move(stack);
  message["toast"] = publishedToast_;
  message["global"] = publishedGlobal_;
  message["round"] = round;
  pageHasView_ = true;
  sink_(std::move(message));
  return true;
}

bool ViewPublisher::publishChanges(std::uint64_t round) {
  const auto& stack = navigator_.stack();
  Json changes = Json::array();
  Json path = Json::array();
  bool sameScreens = stack.size() == published_.size();
  for (std::size_t i = 0; sameScreens && i < stack.size(); ++i) sameScreens = stack[i].id == published_[i].id;
  if (sameScreens) {
    for (std::size_t i = 0; i < stack.size(); ++i) {
      PublishedScreen& before = published_[i];
      const auto revision = screenRevision(stack[i]);
      if (revision && revision == before.revision) continue;
      Json view = screenView(stack[i]);
      path = Json::array({"stack", i, "view"});
      diffView(before.view, view, path, changes);
      before.view = std::move(view);
      before.revision = revision;
    }
  } else {
    // A screen came or went: the stack goes whole, a rare event. Views of screens that stayed
    // and did not move on are taken from what was sent.
    std::vector<PublishedScreen> now;
    Json entries = Json::array();
    for (const ScreenInstance& screen : stack) {
      const auto revision = screenRevision(screen);
      auto kept = std::find_if(published_.begin(), published_.end(),
                               [&](const PublishedScreen& p) { return p.id == screen.id; });
      if (kept != published_.end() && revision && revision == kept->revision) {
        now.push_back(std::move(*kept));
      } else {
        now.push_back({screen.id, revision, screenView(screen)});
      }
      entries.push_back(screenEntry(screen, now.back().view));
    }
    published_ = std::move(now);
    changes.push_back(Json::array({Json::array({"stack"}), std::move(entries)}));
  }
  Json toast = toastView();
  path = Json::array({"toast"});
  diffView(publishedToast_, toast, path, changes);
  publishedToast_ = std::move(toast);
  Json global = global_();
  path = Json::array({"global"});
  diffView(publishedGlobal_, global, path, changes);
  publishedGlobal_ = std::move(global);
  return send(std::move(changes), round);
}

bool ViewPublisher::publishLive(std::uint64_t round) {
  // Only live frames moved something since the last publish: the screens that said so are asked
  // for their live members alone, and nothing else of the stack is built or compared.
  Json changes = Json::array();
  const auto& stack = navigator_.stack();
  for (std::size_t i = 0; i < stack.size() && i < published_.size(); ++i) {
    if (!liveScreens_.contains(stack[i].id) || published_[i].id != stack[i].id || !stack[i].controller) continue;
    std::optional<LiveMembers> live = stack[i].controller->liveView();
    Json& before = published_[i].view;
    if (!live) {
      // No live members named: the screen's whole view is compared.
      Json view = screenView(stack[i]);
      Json path = Json::array({"stack", i, "view"});
      diffView(before, view, path, changes);
      before = std::move(view);
      published_[i].revision = screenRevision(stack[i]);
      continue;
    }
    for (LiveMember& member : *live) {
      // Only the named member is compared and kept; what lies beside it on the way stays as sent.
      Json path = Json::array({"stack", i, "view"});
      Json* shown = &before;
      for (const std::string& name : member.path) {
        if (!shown->is_object()) *shown = Json::object();
        path.push_back(name);
        shown = &(*shown)[name];
      }
      diffView(*shown, member.value, path, changes);
      *shown = std::move(member.value);
    }
  }
  return send(std::move(changes), round);
}

bool ViewPublisher::send(Json changes, std::uint64_t round) {
  if (changes.empty()) return false;  // nothing the page shows moved: nothing to send
  Json message = Json::object();
  message["seq"] = seq_;
  message["base"] = seq_ - 1;
  message["changes"] = std::move(changes);
  message["round"] = round;
  seq_++;
  sink_(std::move(message));
  return true;
}

}  // namespace velmork
