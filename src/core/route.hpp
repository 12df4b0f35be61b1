#pragma once
// Screen routes with their parameters, as the screens pass them to each other.
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

// "pages/home/index" + {active: 1} -> "pages/home/index?active=1". Parameters whose value is
// empty text, null or absent are left out; every other value is passed as text. Values are
// percent-encoded so that a value can never split into two parameters.
std::string buildRoute(std::string_view route, const Json& params);

struct Route {
  std::string path;
  std::map<std::string, std::string> params;  // every value as text
};
Route parseRoute(std::string_view url);

}  // namespace velmork
