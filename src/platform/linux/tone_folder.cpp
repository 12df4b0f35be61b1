/*
 * Creates the folder for the beep and clears folders left by processes that have ended. The
 * process id in the folder name links the two: the maker writes it, and the sweep parses it back
 * and asks the kernel whether that process still exists.
 */
#include "platform/linux/tone_folder.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"

namespace velmork {
namespace {

constexpr std::string_view prefix = "velmork-sound-";

// The process a folder's name gives: "velmork-sound-<pid>-XXXXXX".
std::optional<pid_t> ownerOf(std::string_view name) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  pid_t pid = 0;
  // The whole part up to the dash must be a positive number: "velmork-sound-4711-aB3xYz" gives
  // 4711, while "velmork-sound-47x-aB3xYz" stops at the x and gives nothing.
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but may not
// be signalled.
bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

int sweepLeftToneFolders(const std::filesystem::path& base) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const auto owner = ownerOf(entry.path().filename().native());
    if (!owner || *owner == ::getpid() || running(*owner)) continue;
    struct stat info {};
    // lstat: a link by that name is not followed, and only our own folders go.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // A folder that cannot be removed is logged and not counted, and the sweep goes on.
    std::error_code removeError;
    std::filesystem::remove_all(entry.path(), removeError);
    if (removeError) {
      log::warn("sound: could not remove the tone folder left by process " + std::to_string(*owner) + ": " +
                removeError.message());
    } else {
      ++removed;
    }
  }
  return removed;
}

std::optional<std::filesystem::path> makeToneFolder(const std::filesystem::path& base) {
  // mkdtemp replaces the six X in place, so it needs a writable string.
  std::string pattern = (base / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (const char* dir = ::mkdtemp(pattern.data())) return std::filesystem::path(dir);
  return std::nullopt;
}

}  // namespace velmork
