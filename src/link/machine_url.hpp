#pragma once
// Addresses of the machine controller: "ws://host[:port][/path]".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmork {

inline constexpr std::string_view defaultMachineUrl = "ws://127.0.0.1:7400/ipad";

struct MachineUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";
};

// Nothing for anything but a plain ws:// address with a host and a valid port.
std::optional<MachineUrl> parseMachineUrl(std::string_view url);

// `VELMORK_MACHINE_URL` when set and not empty, else the default address.
std::string machineUrlFromEnvironment();

}  // namespace velmork
