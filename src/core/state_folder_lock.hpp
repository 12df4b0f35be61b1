#pragma once
// One console per state folder. Two consoles on one folder would both connect to the machine and
// both write the same database; the second one stops before it touches either. The lock is an
// advisory lock on `console.lock` in the folder, held for the life of the process (the system
// drops it when the process ends, however it ends), and the file names the holder's process id
// for the message of the next one.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace velmork {

class StateFolderLock {
 public:
  static constexpr std::string_view fileName = "console.lock";
  // A console that is ending (an update's restart, a service restart) gets this long to let go.
  static constexpr std::chrono::milliseconds defaultWait{3000};

  // The lock, or why it could not be taken (another console holds it, or the file cannot be
  // opened), as one line for the log.
  static std::variant<StateFolderLock, std::string> take(const std::filesystem::path& folder,
                                                         std::chrono::milliseconds wait = defaultWait);

  StateFolderLock(StateFolderLock&&) noexcept;
  StateFolderLock& operator=(StateFolderLock&&) noexcept;
  StateFolderLock(const StateFolderLock&) = delete;
  StateFolderLock& operator=(const StateFolderLock&) = delete;
  ~StateFolderLock();

 private:
  explicit StateFolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace velmork
