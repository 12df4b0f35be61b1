#pragma once
// The station's installer (`velmork-update-install`, run as root by velmork-update.service when
// the console leaves a request in the spool folder). It trusts nothing the console's user wrote:
// the files are read once (no links, regular files only) into a folder only root can enter, and
// what is checked there is what is installed: the minisign signature under the key of the
// root-owned configuration file, the archive's refusals, the .deb's package name and Version
// against the version handed over, a Version newer than the installed one and never one that
// failed here before. Before installing it keeps the .deb of the version it replaces; after
// restarting the kiosk the new console must write "ready" into its health file in time and
// must not keep failing, or the kept version is installed again and the failed one recorded.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace velmork::installer {

struct InstallerSettings {
  std::filesystem::path configFile = "/etc/velmork/console.conf";  // updater_pubkey
  std::filesystem::path spool = "/var/spool/velmork-update";
  std::filesystem::path state = "/var/lib/velmork-update";  // failed-versions; kept/ and work/ root only
  std::filesystem::path health = "/var/lib/velmork/health";  // written by the console
  std::filesystem::path aptCache = "/var/cache/apt/archives";
  std::string packageName = "velmork";
  // Each gets the package's path appended; dpkg reads the Version of what is installed.
  std::vector<std::string> installCommand = {"apt-get", "install", "-y", "--allow-downgrades",
                                             "-o", "Dpkg::Options::=--force-confdef",
                                             "-o", "Dpkg::Options::=--force-confold"};
  std::vector<std::string> queryCommand = {"dpkg-query"};
  // A kiosk that a failing version drove into its start limit must start again for the rollback.
  std::vector<std::string> resetCommand = {"systemctl", "reset-failed", "velmork-kiosk.service"};
  std::vector<std::string> restartCommand = {"systemctl", "restart", "velmork-kiosk.service"};
  std::int64_t readyTimeoutMs = 90'000;
  std::int64_t watchMs = 5 * 60'000;
  int failureLimit = 3;  // this many failed starts within the watch bring the kept version back
  std::int64_t pollMs = 1000;
  std::uint64_t maxPackageBytes = 512ull * 1024 * 1024;
};

enum class InstallOutcome {
  nothingToDo = 0,
  installed = 0,
  refused = 1,     // nothing was installed
  rolledBack = 2,  // the new version failed; the kept one runs again
  broken = 3,      // the new version failed and the kept one could not be installed
};

// Options "--name=value" over the defaults; the error text for an unknown or bad option.
std::variant<InstallerSettings, std::string> parseInstallerOptions(const std::vector<std::string>& arguments);

// One request from the spool, to the end (installed and watched, refused or rolled back).
InstallOutcome runInstaller(const InstallerSettings& settings);

}  // namespace velmork::installer
