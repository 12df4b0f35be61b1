#pragma once
// The parts of an absolute http(s) address, as the HTTP client and the error reporter need them.
#include <optional>
#include <string>
#include <string_view>

namespace velmork {

struct Url {
  std::string scheme;  // "http" or "https", lower-case
  std::string userInfo;
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // explicit or the scheme's default
  std::string target;  // path and query, "/" when empty

  bool secure() const { return scheme == "https"; }
};

// Nothing for anything but an absolute http or https address with a host.
std::optional<Url> parseUrl(std::string_view text);

// Loopback hosts, the only ones plain http may reach.
bool isLoopbackHost(std::string_view host);

}  // namespace velmork
