#pragma once
// A screen's controller as the console sees it: what the screen shows (`view`) and the named
// actions the page may ask for, each with the arguments it takes. The console checks every
// action against this table before the controller runs it.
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
  // The screen became the top one again (a screen pushed over it was popped) / was covered.
  virtual void onShow() {}
  virtual void onHide() {}

  const ActionSpec* action(std::string_view name) const;

 protected:
  void addAction(std::string name, std::vector<ArgSpec> args, std::function<void(const Json& args)> run);

 private:
  std::map<std::string, ActionSpec, std::less<>> actions_;
};

// Nothing when `args` is an object that has every required argument with its type and nothing
// else; otherwise what is wrong, for the log.
std::optional<std::string> checkArgs(const std::vector<ArgSpec>& specs, const Json& args);

}  // namespace velmork
