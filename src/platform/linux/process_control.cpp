#include "platform/linux/process_control.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velmork {
namespace {

std::optional<std::string> spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return "no program to start";
  std::vector<char*> pointers;
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the started program outlives this one and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nothing of the console beyond the three standard streams: not its sockets to the machine
  // and the page, not its database, not its lock (many are opened without close-on-exec).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return "cannot start " + argv.front() + ": " + std::strerror(error);
  return std::nullopt;
}

bool runnableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where `program` would be found as the shell finds it: a name with a slash as it stands, any
// other on PATH.
std::optional<std::string> findProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return runnableFile(program) ? std::optional(program) : std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const auto end = std::min(folders.find(':', start), folders.size());
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    if (const std::string candidate = folder + "/" + program; runnableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path LinuxProcessControl::programPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::optional<std::string> LinuxProcessControl::start(const std::string& program,
                                                      const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return spawn(argv);
}

std::optional<std::string> LinuxProcessControl::startWaiter(const std::vector<std::string>& command,
                                                            const std::filesystem::path& relaunch) {
  if (command.empty()) return "no install command";
  // The waiter is the shell, which always starts: whether the command itself can run has to be
  // known before this program hands over and ends.
  if (!findProgram(command.front())) return "cannot start " + command.front() + ": no such program can be run";
  std::vector<std::string> argv{"/bin/sh", "-c", waiterScript, "velmork-update-waiter", relaunch.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  return spawn(argv);
}

std::optional<std::string> readDebField(const std::filesystem::path& deb, const std::string& field) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<std::string> argv{"dpkg-deb", "--field", deb.string(), field};
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "dpkg-deb", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string out;
  if (error == 0) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A control field is a line; anything past a few KiB is not a version worth reading.
      if (out.size() < 64 * 1024) out.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(pipe[0]);
  if (error != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

bool LinuxProcessControl::scheduledTaskExists(const std::string&) { return false; }

std::optional<std::string> LinuxProcessControl::runScheduledTask(const std::string& name) {
  return "this system has no scheduled task " + name;
}

void LinuxProcessControl::exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and need not flush stdio, hence the two flushes
  // first.
  std::_Exit(code);
}

}  // namespace velmork
