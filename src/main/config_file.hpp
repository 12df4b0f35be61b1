#pragma once
// The operator's configuration file: `key = value` lines, `#` comments, one setting each.
// Its values stand between the built-in ones and the environment: a value in the file applies
// unless the environment names the same setting, so a test or a service unit can still point
// one run elsewhere. A line the console cannot use is one log line and the rest still applies.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmork {

inline constexpr std::string_view defaultConfigPath = "/etc/velmork/console.conf";

enum class SettingForm { text, address, wsAddress, integer, flag, logLevel };

struct FileSetting {
  std::string_view key;          // in the file
  std::string_view environment;  // the variable it stands for
  SettingForm form;
};

inline constexpr std::array<FileSetting, 12> fileSettings{{
    {"machine_url", "VELMORK_MACHINE_URL", SettingForm::wsAddress},
    {"cloud_base", "VELMORK_CLOUD_BASE", SettingForm::address},
    {"error_dsn", "VELMORK_ERROR_DSN", SettingForm::text},
    {"debug_user_id", "VELMORK_DEBUG_USER_ID", SettingForm::integer},
    {"update_manifest_url", "VELMORK_UPDATE_MANIFEST_URL", SettingForm::address},
    {"updater_pubkey", "VELMORK_UPDATER_PUBKEY", SettingForm::text},
    {"update_install_command", "VELMORK_UPDATE_INSTALL_COMMAND", SettingForm::text},
    {"update_spool", "VELMORK_UPDATE_SPOOL", SettingForm::text},
    {"update_failed_list", "VELMORK_UPDATE_FAILED_LIST", SettingForm::text},
    {"state_dir", "VELMORK_STATE_DIR", SettingForm::text},
    {"fullscreen", "VELMORK_FULLSCREEN", SettingForm::flag},
    {"log_level", "VELMORK_LOG_LEVEL", SettingForm::logLevel},
}};

struct ConfigFile {
  std::vector<std::pair<std::string, std::string>> values;  // variable name, value, in file order
  std::vector<std::string> problems;                        // one log line each
};

// `source` names the file in the problems ("/etc/velmork/console.conf:3: ...").
ConfigFile parseConfigText(std::string_view text, const std::string& source);
// A missing file is no problem: the built-in values and the environment apply.
ConfigFile readConfigFile(const std::filesystem::path& path);
// VELMORK_CONFIG, else the default path.
std::filesystem::path configFilePath();
// Sets every value of the file whose variable the environment does not set (call before any
// thread starts). Gives the variables it set.
std::vector<std::string> applyToEnvironment(const ConfigFile& file);

}  // namespace velmork
