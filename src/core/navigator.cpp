#include "core/navigator.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace velmork {

Navigator::Navigator(std::function<void()> changed) : changed_(std::move(changed)) {}

// Explicit, so that screens leave top first; the vector's own destruction promises no such order.
Navigator::~Navigator() { clear(); }

void Navigator::setFactory(std::string_view route, Factory factory) {
  factories_.insert_or_assign(std::string(route), std::move(factory));
}

bool Navigator::hasFactory(std::string_view route) const { return factories_.find(route) != factories_.end(); }

std::optional<Route> Navigator::resolve(std::string_view url) const {
  Route route = parseRoute(url);
  while (route.path.starts_with('/')) route.path.erase(0, 1);
  if (route.path.empty()) route.path = std::string(routes::entry);
  // Registering a factory is not enough: a route missing from `routes::all` is refused here.
  if (std::find(routes::all.begin(), routes::all.end(), route.path) == routes::all.end()) {
    log::warn("navigation to an unknown route: " + route.path);
    return std::nullopt;
  }
  return route;
}

// Has two empty results. A null controller (no factory, or one that returned null) still lets the
// move go on; nullopt means the factory threw and the move must stop.
std::optional<std::unique_ptr<ScreenController>> Navigator::create(const Route& route) {
  const auto it = factories_.find(route.path);
  if (it == factories_.end() || !it->second) return std::unique_ptr<ScreenController>();
  std::string what;
  try {
    auto controller = it->second(route);
    // `push` takes this same `nextId_` for the stack entry, so no other push may come between the
    // two.
    if (controller) controller->setScreenId(nextId_);
    return controller;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  const std::string line = "screen " + route.path + " could not be built: " + what;
  log::error(line);
  if (failureSink_) {
    try {
      failureSink_(line);
    } catch (...) {
      log::error("reporting a screen that could not be built failed");
    }
  }
  return std::nullopt;
}

void Navigator::popTop() {
  // Moved out first, so the leaving screen is no longer in the stack while it stops itself.
  ScreenInstance leaving = std::move(stack_.back());
  stack_.pop_back();
  leaving.controller.reset();
}

void Navigator::push(Route route, std::unique_ptr<ScreenController> controller) {
  stack_.push_back({nextId_++, std::move(route), std::move(controller)});
}

void Navigator::recoverEmptyStack(const Route& failed) {
  // An empty stack shows nothing at all: fall back to the entry screen, unless that is what
  // just failed.
  if (!stack_.empty() || failed.path == routes::entry) return;
  auto route = resolve(routes::entry);
  if (!route) return;
  if (auto controller = create(*route)) {
    push(std::move(*route), std::move(*controller));
    if (changed_) changed_();
  }
}

bool Navigator::redirectTo(std::string_view url) {
  auto route = resolve(url);
  if (!route) return false;
  auto controller = create(*route);
  if (!controller) {
    // May open the entry screen, yet the answer stays false because the requested one was not
    // opened.
    recoverEmptyStack(*route);
    return false;
  }
  // The leaving screen goes only once its successor exists (a screen claims shared slots such
  // as the machine listener as it is built, and releases only what is still its own).
  if (!stack_.empty()) popTop();
  push(std::move(*route), std::move(*controller));
  if (changed_) changed_();
  return true;
}

bool Navigator::navigateTo(std::string_view url) {
  auto route = resolve(url);
  if (!route) return false;
  // Two taps that both land before the first push has redrawn the page would stack the same
  // screen twice, and the one below would save its stale state when it is left in turn.
  if (!stack_.empty() && stack_.back().route.path == route->path) {
    log::info("navigateTo " + route->path + ": that screen is on top already; not pushed again");
    return false;
  }
  auto controller = create(*route);
  if (!controller) {
    recoverEmptyStack(*route);
    return false;
  }
  if (!stack_.empty() && stack_.back().controller) stack_.back().controller->onHide();
  push(std::move(*route), std::move(*controller));
  if (changed_) changed_();
  return true;
}

bool Navigator::navigateBack() {
  if (stack_.size() < 2) {
    log::warn("navigateBack with nothing below the current screen");
    return false;
  }
  popTop();
  if (stack_.back().controller) stack_.back().controller->onShow();
  if (changed_) changed_();
  return true;
}

bool Navigator::reLaunch(std::string_view url) {
  auto route = resolve(url);
  if (!route) return false;
  auto controller = create(*route);
  if (!controller) {
    recoverEmptyStack(*route);
    return false;
  }
  while (!stack_.empty()) popTop();
  // The old screens went without an `onShow` for those uncovered on the way.
  push(std::move(*route), std::move(*controller));
  if (changed_) changed_();
  return true;
}

ScreenInstance* Navigator::find(std::string_view route) {
  // Searches from the top, as a route can be stacked more than once. The result points into the
  // vector, so a later move may invalidate it.
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->route.path == route) return &*it;
  }
  return nullptr;
}

void Navigator::clear() {
  while (!stack_.empty()) popTop();
}

}  // namespace velmork
