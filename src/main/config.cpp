/*
 * Resolves the installation settings from the environment over the built-in values, renders the
 * resolved record as one log line, and computes the window icon's pixels in code.
 */
#include "main/config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "main/build_settings.hpp"

namespace velmork {
namespace {

// A variable that is set but empty still overrides, so a built-in value can be cleared; only an
// unset one gives the built-in.
std::string setting(const char* name, const char* builtIn) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string(builtIn);
}

}  // namespace

InstallationSettings installationSettings() {
  InstallationSettings s;
  s.cloudBase = setting("VELMORK_CLOUD_BASE", build_settings::cloudBase);
  s.errorDsn = setting("VELMORK_ERROR_DSN", build_settings::errorDsn);
  s.debugUserId = setting("VELMORK_DEBUG_USER_ID", build_settings::debugUserId);
  s.updateManifestUrl = setting("VELMORK_UPDATE_MANIFEST_URL", build_settings::updateManifestUrl);
  s.updaterPublicKey = setting("VELMORK_UPDATER_PUBKEY", build_settings::updaterPublicKey);
  s.updateInstallCommand = setting("VELMORK_UPDATE_INSTALL_COMMAND", build_settings::updateInstallCommand);
  s.updateSpool = setting("VELMORK_UPDATE_SPOOL", "");
  s.updateFailedList = setting("VELMORK_UPDATE_FAILED_LIST", "");
  s.machineUrl = setting("VELMORK_MACHINE_URL", std::string(defaultMachineUrl).c_str());
  // Unlike the other settings, an empty machine address falls back to the default.
  if (s.machineUrl.empty()) s.machineUrl = std::string(defaultMachineUrl);
  s.fullScreen = setting("VELMORK_FULLSCREEN", "0") == "1";
  return s;
}

std::string describeSettings(const InstallationSettings& s) {
  const auto orNone = [](const std::string& value, const char* none) { return value.empty() ? std::string(none) : value; };
  return "configuration: machine " + s.machineUrl + ", cloud " + orNone(s.cloudBase, "none") + ", error reporting " +
         (s.errorDsn.empty() ? "off" : "on") + ", debug user " + orNone(s.debugUserId, "nobody") +
         ", update manifest " + orNone(s.updateManifestUrl, "none") + ", updater key " +
         (s.updaterPublicKey.empty() ? "none" : "set") + ", install command " +
         (s.updateSpool.empty() ? orNone(s.updateInstallCommand, "none") : "the station installer in " + s.updateSpool) +
         ", full screen " + (s.fullScreen ? "yes" : "no");
}

// Our mark: an orange ring with a gradient from the accent #ff7d43 to #feba11, drawn once.
const std::array<std::uint8_t, iconSize * iconSize * 4>& windowIcon() {
  // The static is filled on the first call, so the returned reference stays valid afterwards.
  static const auto pixels = [] {
    std::array<std::uint8_t, iconSize * iconSize * 4> p{};
    for (int y = 0; y < iconSize; ++y) {
      for (int x = 0; x < iconSize; ++x) {
        // Distances run from pixel centres: x = 15 gives -0.5 and x = 16 gives 0.5, which keeps
        // the shape symmetric.
        const double dx = x + 0.5 - iconSize / 2.0;
        const double dy = y + 0.5 - iconSize / 2.0;
        const double r = std::sqrt(dx * dx + dy * dy);
        // Diagonal gradient position, from 0 at the top left to 62/64 at the bottom right.
        const double t = static_cast<double>(x + y) / (2.0 * iconSize);
        // Opaque at radius 11, fading to nothing at 7 and 15; radius 13 gives 0.5.
        const double ring = std::clamp(1.0 - std::abs(r - 11.0) / 4.0, 0.0, 1.0);
        // The centre dot is solid up to radius 3.5 and gone at 4.5.
        const double dot = std::clamp(4.5 - r, 0.0, 1.0);
        const double alpha = std::max(ring, dot);
        std::uint8_t* px = &p[static_cast<std::size_t>((y * iconSize + x) * 4)];
        px[0] = static_cast<std::uint8_t>(0xff + (0xfe - 0xff) * t);
        px[1] = static_cast<std::uint8_t>(0x7d + (0xba - 0x7d) * t);
        // The difference is a signed int, so a channel may fall: at t = 0.5, 67 - 25 gives 42.
        px[2] = static_cast<std::uint8_t>(0x43 + (0x11 - 0x43) * t);
        px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
      }
    }
    return p;
  }();
  return pixels;
}

}  // namespace velmork
