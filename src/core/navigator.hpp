#pragma once
// The screen stack and the four moves between screens: replace (redirectTo), push (navigateTo),
// back (navigateBack) and relaunch (reLaunch). Route parameters travel as query strings and
// every screen gets them as text.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/route.hpp"
#include "core/screen.hpp"

namespace velmork {

struct ScreenInstance {
  std::uint64_t id = 0;
  Route route;  // path without a leading "/", parameters as text
  std::unique_ptr<ScreenController> controller;
};

class Navigator {
 public:
  // Makes the controller of a screen being opened; the route carries its parameters.
  using Factory = std::function<std::unique_ptr<ScreenController>(const Route& route)>;

  // Told what went wrong when a screen could not be built.
  using FailureSink = std::function<void(std::string_view what)>;

  // `changed` is called after every move.
  explicit Navigator(std::function<void()> changed = {});
  ~Navigator();

  void setFactory(std::string_view route, Factory factory);
  void setFailureSink(FailureSink sink) { failureSink_ = std::move(sink); }
  bool hasFactory(std::string_view route) const;

  // Each answers false (with a log line) for an unknown route or a move that cannot be made;
  // the stack is then unchanged. "/" and "" mean the entry route. The new screen is built
  // before any screen leaves, so a screen that fails to build (its factory throws) changes
  // nothing: the failure goes to the failure sink, and with no screen at all the entry screen
  // is opened instead. A push of the screen already on top (same route) is refused.
  bool redirectTo(std::string_view url);
  bool navigateTo(std::string_view url);
  bool navigateBack();
  bool reLaunch(std::string_view url);

  const std::vector<ScreenInstance>& stack() const { return stack_; }
  const ScreenInstance* top() const { return stack_.empty() ? nullptr : &stack_.back(); }
  // The topmost screen with this route, if any.
  ScreenInstance* find(std::string_view route);

  // Drops every screen (at shutdown), top first.
  void clear();

 private:
  [[nodiscard]] std::optional<Route> resolve(std::string_view url) const;
  // Nothing when the screen cannot be built (reported).
  [[nodiscard]] std::optional<std::unique_ptr<ScreenController>> create(const Route& route);
  void popTop();
  void push(Route route, std::unique_ptr<ScreenController> controller);
  void recoverEmptyStack(const Route& failed);

  std::function<void()> changed_;
  FailureSink failureSink_;
  std::map<std::string, Factory, std::less<>> factories_;
  std::vector<ScreenInstance> stack_;
  std::uint64_t nextId_ = 1;
};

}  // namespace velmork
