#pragma once
// Handing the unpacked update to the system's installer. Each system has its own rules; both
// are written against ProcessControl so that they can be tested with a fake.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace velmork::update {

struct HandoffResult {
  enum Kind {
    handedOff,         // the installer runs; this program must end now with exit code 0
    nothingToInstall,  // the package held no installer: the update counts as done
    notStarted,        // the installer, the task or the move could not be started
  } kind;
  std::string detail;  // what was started, or why not
};

class InstallHandoff {
 public:
  virtual ~InstallHandoff() = default;
  virtual HandoffResult install(const std::filesystem::path& folder, bool withElevatedTask) = 0;
  // Why the unpacked package is not the version that was offered, before anything is handed
  // over; nothing when this system cannot tell.
  [[nodiscard]] virtual std::optional<std::string> mismatch(const std::filesystem::path& folder, const std::string& offeredVersion) {
    (void)folder;
    (void)offeredVersion;
    return std::nullopt;
  }
};

// Windows: the first exe or msi in listing order. An exe is started as the installer. An msi
// goes through the elevated task "Update <program> - Skip UAC" when the manifest asks for it
// and the task exists (the msi is first moved next to the folder under the program's name);
// otherwise msiexec installs it passively while a waiter starts the console again afterwards.
class WindowsHandoff final : public InstallHandoff {
 public:
  explicit WindowsHandoff(ProcessControl& process) : process_(process) {}
  HandoffResult install(const std::filesystem::path& folder, bool withElevatedTask) override;
  static std::string elevatedTaskName(const std::filesystem::path& program);

 private:
  ProcessControl& process_;
};

// A control field of a .deb (platform/linux's readDebField on a station).
using DebFieldReader = std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)>;

// Debian-based Linux: the first .deb in listing order is installed by `installCommand` with the
// package's path appended, run by a waiter that starts the console again afterwards. Its Version
// must be the version the manifest offered: a manifest that names another would be offered
// again at every start, after an install that changed nothing it said.
class DebianHandoff final : public InstallHandoff {
 public:
  DebianHandoff(ProcessControl& process, std::vector<std::string> installCommand, DebFieldReader readField)
      : process_(process), installCommand_(std::move(installCommand)), readField_(std::move(readField)) {}
  HandoffResult install(const std::filesystem::path& folder, bool withElevatedTask) override;
  std::optional<std::string> mismatch(const std::filesystem::path& folder, const std::string& offeredVersion) override;

 private:
  ProcessControl& process_;
  std::vector<std::string> installCommand_;
  DebFieldReader readField_;
};

// The install command setting: words separated by blanks (no quoting, no shell).
std::vector<std::string> splitCommand(const std::string& text);
inline constexpr const char* defaultInstallCommand = "pkexec /usr/bin/apt-get install -y";

}  // namespace velmork::update
