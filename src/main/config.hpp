#pragma once
// The program's built-in configuration: identity, the one window, and the
// installation settings, which are CMake cache variables that an environment variable of the
// same name overrides at run time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/build_settings.hpp"

namespace velmork {

struct AppIdentity {
  static constexpr std::string_view packageName = "velmork-desktop-app";
  static constexpr std::string_view version = build_settings::version;
  static constexpr std::string_view bundleIdentifier = "com.velmork.desktop";
  static constexpr std::string_view windowTitle = "Velmork 一体机";
};

enum class ColourTheme { system, light, dark };

struct WindowSettings {
  std::string_view label = "main";
  std::string_view startPage = "index.html";
  int width = 1080;   // logical pixels
  int height = 1920;  // logical pixels
  std::optional<int> x, y;  // nothing: the system chooses
  bool centred = false;
  std::optional<std::pair<int, int>> minimumSize, maximumSize;
  bool resizable = true;
  bool fullScreen = false;
  bool maximised = false;
  bool decorations = true;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool fileDropEvents = true;  // drops are reported as events; the console does not listen
  ColourTheme theme = ColourTheme::system;
  bool menuBar = false;
};

struct InstallationSettings {
  std::string cloudBase;          // VELMORK_CLOUD_BASE
  std::string errorDsn;           // VELMORK_ERROR_DSN; empty: reporting off
  std::string debugUserId;        // VELMORK_DEBUG_USER_ID; empty: nobody
  std::string updateManifestUrl;  // VELMORK_UPDATE_MANIFEST_URL
  std::string updaterPublicKey;   // VELMORK_UPDATER_PUBKEY
  std::string updateInstallCommand;  // VELMORK_UPDATE_INSTALL_COMMAND
  std::string updateSpool;        // VELMORK_UPDATE_SPOOL: the station installer's folder; empty: the command
  std::string updateFailedList;   // VELMORK_UPDATE_FAILED_LIST: versions the station took back
  std::string machineUrl;         // VELMORK_MACHINE_URL
  bool fullScreen = false;        // VELMORK_FULLSCREEN: the window fills the screen (a kiosk)
};

// The effective settings as one log line; secrets are only said to be there.
std::string describeSettings(const InstallationSettings& settings);

// The built-in values with the environment's overrides applied.
InstallationSettings installationSettings();
inline constexpr std::string_view defaultMachineUrl = "ws://127.0.0.1:7400/ipad";

// The window icon: 32 × 32 pixels, 8-bit RGBA, rows top to bottom.
inline constexpr int iconSize = 32;
const std::array<std::uint8_t, iconSize * iconSize * 4>& windowIcon();

}  // namespace velmork
