#pragma once
// ProcessControl on Linux: posix_spawn into a session of its own, so that what the updater
// starts survives this program's end. The waiter is the system shell running a fixed script;
// every path and argument reaches it as a positional parameter, never as script text.
#include "platform/process.hpp"

namespace velmork {

class LinuxProcessControl final : public ProcessControl {
 public:
  std::filesystem::path programPath() override;
  std::optional<std::string> start(const std::string& program, const std::vector<std::string>& arguments) override;
  std::optional<std::string> startWaiter(const std::vector<std::string>& command,
                                         const std::filesystem::path& relaunch) override;
  // Linux has no scheduled tasks of the installer's kind.
  bool scheduledTaskExists(const std::string& name) override;
  std::optional<std::string> runScheduledTask(const std::string& name) override;
  [[noreturn]] void exitNow(int code) override;
};

// A field of a Debian package's control file, as `dpkg-deb --field` reads it; nothing when the
// file is no package or has no such field.
std::optional<std::string> readDebField(const std::filesystem::path& deb, const std::string& field);

// The waiter's script: runs "$@" after the first parameter, then execs the first parameter.
inline constexpr const char* waiterScript = "program=\"$1\"; shift; \"$@\"; exec \"$program\"";

}  // namespace velmork
