/*
 * Keeps a screen's table of named actions and checks the arguments of a request against it. A
 * screen fills the table through addAction, a caller finds the entry with action, passes its specs
 * to checkArgs, and calls run only when that reports nothing. checkArgs stops at the first problem
 * it meets.
 */
#include "core/screen.hpp"

namespace velmork {

const ActionSpec* ScreenController::action(std::string_view name) const {
  // The pointer leads into a map node, so it stays valid when other actions are added later.
  const auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : &it->second;
}

void ScreenController::addAction(std::string name, std::vector<ArgSpec> args, std::function<void(const Json&)> run) {
  actions_.insert_or_assign(std::move(name), ActionSpec{std::move(args), std::move(run)});
}

namespace {

bool hasType(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::text: return value.is_string();
    case ArgType::number: return value.is_number();
    // Stricter than number: 12 passes, while 12.0 is stored as a float and fails.
    case ArgType::integer: return value.is_number_integer();
    case ArgType::boolean: return value.is_boolean();
    case ArgType::object: return value.is_object();
    case ArgType::array: return value.is_array();
    case ArgType::any: return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> checkArgs(const std::vector<ArgSpec>& specs, const Json& args) {
  if (!args.is_object()) return std::string("the arguments are not an object");
  for (const ArgSpec& spec : specs) {
    const auto it = args.find(spec.name);
    if (it == args.end()) {
      if (spec.required) return "argument " + spec.name + " is missing";
      continue;
    }
    // An optional argument that is present is still checked, so an explicit null fails unless the
    // type is any.
    if (!hasType(*it, spec.type)) return "argument " + spec.name + " has the wrong type";
  }
  for (const auto& [name, value] : args.items()) {
    bool known = false;
    for (const ArgSpec& spec : specs) known = known || spec.name == name;
    if (!known) return "argument " + name + " is not one this action takes";
  }
  return std::nullopt;
}

}  // namespace velmork
