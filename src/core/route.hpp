#pragma once
// Screen routes with their parameters, as the screens pass them to each other.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

// The four screens, named here only on the console's side; the page's list (`routes` in
// ui/src/bridge/protocol.ts) is held equal to this one by a unit test.
namespace routes {
inline constexpr std::string_view login = "pages/login/index";
inline constexpr std::string_view home = "pages/home/index";
inline constexpr std::string_view setting = "pages/home/setting";
inline constexpr std::string_view training = "pages/training/index";
inline constexpr std::array<std::string_view, 4> all{login, home, setting, training};
inline constexpr std::string_view entry = login;
}  // namespace routes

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
