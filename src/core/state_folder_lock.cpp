/*
 * Polls for an exclusive flock on the lock file, then writes the process id into it for a later
 * contender's message. The lock lives as long as the open descriptor, so a move hands the
 * descriptor over and the destructor's close releases it.
 */
#include "core/state_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velmork {
namespace {

std::string holderOf(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  // An empty note, or one with a non-digit inside, counts as no known holder.
  return pid.find_first_not_of("0123456789") == std::string::npos && !pid.empty() ? pid : "";
}

}  // namespace

std::variant<StateFolderLock, std::string> StateFolderLock::take(const std::filesystem::path& folder,
                                                                 std::chrono::milliseconds wait) {
  const std::filesystem::path path = folder / fileName;
  // O_CLOEXEC keeps an executed child from inheriting the descriptor and holding the lock after
  // this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "the state folder's lock " + path.string() + " cannot be opened: " + std::strerror(errno);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // Copied before close, which may change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return "the state folder's lock " + path.string() + " cannot be taken: " + why;
    }
    // Checked only after a failed try, so a zero wait still makes one attempt.
    if (std::chrono::steady_clock::now() >= until) {
      const std::string holder = holderOf(fd);
      ::close(fd);
      return "another console" + (holder.empty() ? std::string() : " (process " + holder + ")") +
             " runs on the state folder " + folder.string() + "; this one does not start";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Without the truncation, "99\n" over "12345\n" would leave "99\n45\n", which holderOf rejects.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the note; only the next console's message is the poorer for it.
  }
  return StateFolderLock(fd);
}

// The source gets -1 so that its destructor does not close the descriptor.
StateFolderLock::StateFolderLock(StateFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

StateFolderLock& StateFolderLock::operator=(StateFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StateFolderLock::~StateFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmork
