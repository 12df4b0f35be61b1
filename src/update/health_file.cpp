/*
 * Keeps a short text record of process events and reads it back. Writing is a full cycle: load the
 * old lines, append one, trim, write a sibling file and rename it over the record, so a reader
 * finds either the old content or the new, not a half-written file. Both directions load through
 * the same guarded reader.
 */
#include "update/health_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace velmork::update {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t keptLines = 50;
constexpr off_t largestFile = 64 * 1024;

// The checks run on the opened descriptor, so the file examined is the file read. O_NONBLOCK keeps
// the open from hanging on a FIFO before S_ISREG can refuse it.
std::optional<std::string> readSmallFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= largestFile) {
    char buffer[4096];
    ssize_t n;
    // Bounds the read again in case the file grows after fstat; the text can pass the limit by at
    // most one buffer.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= static_cast<std::size_t>(largestFile))
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> recordHealth(const fs::path& file, std::string_view kind, std::string_view version) {
  std::vector<std::string> lines;
  // A missing or refused record counts as empty, so the new one starts with a single line.
  if (auto text = readSmallFile(file)) {
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  lines.push_back(std::to_string(now) + " " + std::string(kind) + " " + std::string(version) + " " +
                  std::to_string(::getpid()));
  // With 53 lines, first is 3 and the oldest three are dropped.
  const std::size_t first = lines.size() > keptLines ? lines.size() - keptLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) out += lines[i] + "\n";

  // A sibling stays on the same filesystem, which rename needs. A leftover part file is unlinked
  // first because O_EXCL would fail on it.
  const fs::path part = file.string() + ".part";
  ::unlink(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return "cannot write " + part.string() + ": " + std::strerror(errno);
  const bool written = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  // Short-circuiting keeps the old record in place unless both the write and the close succeeded.
  if (::close(fd) != 0 || !written || std::rename(part.c_str(), file.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(part.c_str());
    return "cannot write " + file.string() + ": " + error;
  }
  return std::nullopt;
}

std::vector<HealthLine> readHealth(const fs::path& file) {
  std::vector<HealthLine> lines;
  const auto text = readSmallFile(file);
  if (!text) return lines;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    HealthLine h;
    // Lines that don't parse are skipped singly. A version with a space, as in "1.2 beta", puts
    // "beta" where the pid belongs and loses the line.
    if (fields >> h.timeMs >> h.kind >> h.version >> h.pid && (h.kind == "start" || h.kind == "ready"))
      lines.push_back(std::move(h));
  }
  return lines;
}

}  // namespace velmork::update
