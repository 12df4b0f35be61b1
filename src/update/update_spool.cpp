/*
 * Passes an update to the station's installer through files in a spool folder, and reads back the
 * versions that failed. writeToSpool puts down the package, its signature and its version, and
 * last an empty request file whose presence is the signal to start. Each file is written under a
 * ".part" name and then renamed, so a reader finds no half-written file under the final name.
 */
#include "update/update_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmork::update {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> writeFile(const fs::path& folder, std::string_view name, std::string_view bytes) {
  const fs::path target = folder / name;
  const fs::path part = folder / (std::string(name) + ".part");
  ::unlink(part.c_str());
  // O_EXCL demands a new file, so a leftover part has to be unlinked first.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot write " + part.string() + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 60 of 100 go through, the next call starts at
    // offset 60.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close and unlink may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(part.c_str());
      return "cannot write " + part.string() + ": " + error;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(part.c_str());
    return "cannot write " + part.string() + ": " + std::strerror(errno);
  }
  if (std::rename(part.c_str(), target.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(part.c_str());
    return "cannot move " + part.string() + " to " + target.string() + ": " + error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> writeToSpool(const fs::path& spool, std::string_view package, std::string_view signature,
                                        std::string_view version) {
  // A request left by an earlier attempt must not start the installer on files half replaced.
  ::unlink((spool / spoolRequest).c_str());
  // The first error returns at once, so the request is not written for an incomplete set.
  if (auto e = writeFile(spool, spoolPackage, package)) return e;
  if (auto e = writeFile(spool, spoolSignature, signature)) return e;
  if (auto e = writeFile(spool, spoolVersion, std::string(version) + "\n")) return e;
  return writeFile(spool, spoolRequest, "");
}

std::vector<std::string> readFailedVersions(const fs::path& file) {
  std::vector<std::string> versions;
  // A file that cannot be opened gives an empty list, so no version is held back.
  std::FILE* in = std::fopen(file.c_str(), "re");
  if (!in) return versions;
  char line[256];
  while (std::fgets(line, sizeof line, in)) {
    std::string version(line);
    // Trims the end only: "1.2.3 \r\n" becomes "1.2.3", and blank lines are dropped.
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r' || version.back() == ' '))
      version.pop_back();
    if (!version.empty()) versions.push_back(std::move(version));
  }
  std::fclose(in);
  return versions;
}

}  // namespace velmork::update
