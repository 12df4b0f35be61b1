#pragma once
// A screen's controller as the console sees it: what the screen shows (`view`) and the named
// actions the page may ask for, each with the arguments it takes. The console checks every
// action against this table before the controller runs it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace velmork {

enum class ArgType { text, number, integer, boolean, object, array, any };

struct ArgSpec {
  std::string name;
  ArgType type = ArgType::any;
  bool required = true;
};

// A member of a screen's view that the machine's live frames move, named by its path from the
// view's top ({"centre", "board"}), with its value now.
struct LiveMember {
  std::vector<std::string> path;
  Json value;
};
using LiveMembers = std::vector<LiveMember>;

struct ActionSpec {
  std::vector<ArgSpec> args;
  std::function<void(const Json& args)> run;
};

class ScreenController {
 public:
  virtual ~ScreenController() = default;  // a screen stops its own timers here

  // What the screen shows, as JSON for the page. Called after every loop turn that changed
  // anything while the screen is in the stack.
  virtual Json view() const = 0;
  // A screen that counts the changes of what it shows answers the count here; the console then
  // builds and compares its view only when the count has moved since the last publish (a screen
  // under another, or a busy one whose neighbours change, costs nothing). Nothing: the view is
  // built and compared at every publish.
  virtual std::optional<std::uint64_t> viewRevision() const { return std::nullopt; }
  // The members of view() that the machine's live frames move, each by its path (the training
  // screen's board, the curve's comparison flag, the phase). A screen that reports a change
  // through `ConsoleServices::liveChanged`, or that queues chart operations, promises that
  // nothing else of its view moved with it, so the console builds and compares only these
  // members while that is all that happened. Nothing: such a change rebuilds the whole view.
  virtual std::optional<LiveMembers> liveView() const { return std::nullopt; }
  // The screen became the top one again (a screen pushed over it was popped) / was covered.
  virtual void onShow() {}
  virtual void onHide() {}
  // The launch data arrived and is stored, later than this screen was built (start-up asks
  // again until it comes): what the screen took from local state at load may be filled now.
  virtual void onLaunchData() {}
  // Send the whole content of every chart this screen draws (through `ConsoleServices::chart`,
  // starting each chart with a "reset"). Called whenever a page meets the screen afresh: at the
  // screen's first publish and after a page (re)connects. Chart operations queued before that
  // moment are dropped, because what they carried is part of the whole content sent here.
  virtual void resendCharts() {}

  const ActionSpec* action(std::string_view name) const;
  // Every action the screen offers, by name (what a page could ask for).
  const std::map<std::string, ActionSpec, std::less<>>& actions() const { return actions_; }

  // The id of this screen in the stack, the one chart operations name; 0 while the controller
  // is being built (the navigator gives it right after the factory returns).
  std::uint64_t screenId() const { return screenId_; }
  void setScreenId(std::uint64_t id) { screenId_ = id; }

 protected:
  void addAction(std::string name, std::vector<ArgSpec> args, std::function<void(const Json& args)> run);

 private:
  std::map<std::string, ActionSpec, std::less<>> actions_;
  std::uint64_t screenId_ = 0;
};

// Nothing when `args` is an object that has every required argument with its type and nothing
// else; otherwise what is wrong, for the log.
[[nodiscard]] std::optional<std::string> checkArgs(const std::vector<ArgSpec>& specs, const Json& args);

}  // namespace velmork
