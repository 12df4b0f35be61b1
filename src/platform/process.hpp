#pragma once
// Starting other programs and ending this one: what the updater's installer hand-off needs of
// the operating system. Programs are started with an argument list, never through a shell
// command line built from text, so no path or argument can smuggle in a command.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmork {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  // This program's own file.
  virtual std::filesystem::path programPath() = 0;
  // Starts `program` with `arguments` in the background, not waiting for it; the error text
  // when it could not be started.
  virtual std::optional<std::string> start(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Starts a waiter that outlives this program: it runs `command` (program and arguments), waits
  // for it to finish, whatever its result, and then starts `relaunch` (without arguments).
  virtual std::optional<std::string> startWaiter(const std::vector<std::string>& command,
                                                 const std::filesystem::path& relaunch) = 0;
  // The system's scheduled tasks: whether one of that name exists, and running it.
  virtual bool scheduledTaskExists(const std::string& name) = 0;
  virtual std::optional<std::string> runScheduledTask(const std::string& name) = 0;
  // Ends this program at once with `code` (output flushed first).
  virtual void exitNow(int code) = 0;
};

}  // namespace velmork
