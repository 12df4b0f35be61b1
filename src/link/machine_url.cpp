#include "link/machine_url.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace velmork {

std::optional<MachineUrl> parseMachineUrl(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (url.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  }
  url.remove_prefix(scheme.size());
  MachineUrl result;
  const auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view rest = url.substr(slash);
    // A query may follow the host directly, so "h?x=1" gets the path "/?x=1". The path must begin
    // with a slash.
    if (rest.front() != '/') result.path = "/" + std::string(rest);
    else result.path = std::string(rest);
    // A fragment is dropped, but a query stays in the path.
    const auto fragment = result.path.find('#');
    if (fragment != std::string::npos) result.path.erase(fragment);
  }
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    // From "[::1]:7400" this leaves ":7400", the same form the other branch leaves, so the port
    // check below serves both.
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
  } else {
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    authority = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (!authority.empty()) {
    std::string_view portText = authority.substr(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The end check refuses trailing text such as "74x", and a colon with no digits is refused
    // rather than read as port 80.
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) return std::nullopt;
  }
  for (char c : result.path) {
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) return std::nullopt;
  }
  result.host = std::string(host);
  return result;
}

std::string machineUrlFromEnvironment() {
  const char* value = std::getenv("VELMORK_MACHINE_URL");
  if (value != nullptr && *value != '\0') return value;
  return std::string(defaultMachineUrl);
}

}  // namespace velmork
