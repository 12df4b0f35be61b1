/*
 * Unpacks a ZIP archive held in memory into a new temporary folder, and clears away such folders
 * left by processes that have ended. extractPackage makes the folder, gives minizip callbacks that
 * read from a MemoryFile, and has extractAll walk the archive twice: first to add up the declared
 * sizes, then to check and write the entries. The MemoryFile lives on extractPackage's stack, so
 * the archive has to be closed before that function returns. An error removes the folder; on
 * success it is left to the caller.
 */
#include "update/package_archive.hpp"

#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

#include "core/log.hpp"

namespace velmork::update {
namespace fs = std::filesystem;
namespace {

// minizip reads the archive through these callbacks, straight from the downloaded bytes.
struct MemoryFile {
  std::string_view bytes;
  // Stays at or below bytes.size(): memSeek refuses a target past the end, and memRead advances
  // only by what it copied.
  ZPOS64_T position = 0;
};

// Returns the MemoryFile passed as `opaque`, which minizip then hands to the other callbacks as
// their stream. It is not allocated here, so memClose has nothing to free.
voidpf memOpen(voidpf opaque, const void*, int) { return opaque; }
uLong memRead(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  // Near the end the count is cut to what is left: with 100 bytes, position 90 and size 64, 10
  // bytes are copied and 10 is returned.
  const ZPOS64_T left = file->bytes.size() - std::min<ZPOS64_T>(file->position, file->bytes.size());
  const uLong count = static_cast<uLong>(std::min<ZPOS64_T>(size, left));
  std::memcpy(buffer, file->bytes.data() + file->position, count);
  file->position += count;
  return count;
}
uLong memWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T memTell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }
long memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = file->position;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = file->bytes.size();
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
  if (base + offset > file->bytes.size()) return -1;
  file->position = base + offset;
  return 0;
}
int memClose(voidpf, voidpf) { return 0; }
int memError(voidpf, voidpf) { return 0; }

constexpr uLong unixHost = 3;

bool isSymbolicLink(const unz_file_info64& info) {
  // The high byte names the system that made the entry: 0x031E gives 3. For another host the
  // attributes are not read as a Unix mode, so the entry does not count as a link.
  const uLong host = info.version >> 8;
  // Unix-made archives keep the file mode in the high half of the external attributes.
  return host == unixHost && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

std::string zipError(const char* what, int code) { return std::string(what) + " (zip error " + std::to_string(code) + ")"; }

// minizip refuses an archive without entries, which is nothing but its end record: that is a
// ZIP archive all the same, one that holds nothing.
bool emptyZip(std::string_view bytes) {
  // ZIP numbers are little-endian. Both entry counts must be zero, and the comment length must
  // account for every byte after the 22-byte record: an archive of 27 bytes needs a comment length
  // of 5.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  return bytes.size() >= 22 && bytes.substr(0, 4) == std::string_view("PK\x05\x06", 4) && u16(8) == 0 && u16(10) == 0 &&
         u16(20) == bytes.size() - 22;
}

// Rounds up, so that 1048577 bytes read as 2 MiB.
std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

std::optional<std::string> extractAll(unzFile zip, const fs::path& folder, std::uint64_t maxUnpacked) {
  const std::string tooLarge = "the update package unpacks to more than " + mebibytes(maxUnpacked);
  // The sizes the directory declares first, so that an honest bomb writes nothing; the bytes
  // actually unpacked are counted as well, since a directory can lie.
  std::uint64_t declared = 0;
  // A directory entry that cannot be read only ends this count; the second walk meets it again and
  // reports it.
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    declared += info.uncompressed_size;
    if (declared > maxUnpacked) return tooLarge;
  }
  std::uint64_t unpacked = 0;
  int status = unzGoToFirstFile(zip);
  if (status == UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  while (status == UNZ_OK) {
    unz_file_info64 info{};
    char nameBuffer[4096];
    status = unzGetCurrentFileInfo64(zip, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0);
    if (status != UNZ_OK) return zipError("the update package's directory cannot be read", status);
    // minizip cuts a name that does not fit, so a longer one is refused instead of being checked
    // in part. The string is built from the stated length, not up to the first NUL, so that
    // safeEntryName sees a NUL inside the name.
    if (info.size_filename >= sizeof nameBuffer) return "the update package holds an entry with an overlong name";
    const std::string name(nameBuffer, info.size_filename);
    if (!safeEntryName(name)) return "the update package holds an entry outside its folder: " + name;
    if (isSymbolicLink(info)) return "the update package holds a symbolic link: " + name;

    const fs::path target = folder / fs::path(name).relative_path();
    std::error_code ec;
    if (name.back() == '/' || name.back() == '\\') {
      fs::create_directories(target, ec);
      if (ec) return "cannot create " + target.string() + ": " + ec.message();
    } else {
      fs::create_directories(target.parent_path(), ec);
      if (ec) return "cannot create " + target.parent_path().string() + ": " + ec.message();
      // The folder started out empty, so whatever stands at the target came from this archive. A
      // missing target is the normal case and may be reported through `ec`, which is why that one
      // error is let through.
      const auto existing = fs::symlink_status(target, ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        return "cannot create " + target.string() + ": " + ec.message();
      if (fs::exists(existing)) return "the update package holds an entry twice: " + name;
      if ((status = unzOpenCurrentFile(zip)) != UNZ_OK) return zipError(("cannot open " + name).c_str(), status);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      if (!out) {
        unzCloseCurrentFile(zip);
        return "cannot create " + target.string() + ": " + std::strerror(errno);
      }
      char buffer[64 * 1024];
      int read;
      while ((read = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
        // Counted before the write and across all entries, so the limit holds for the archive as a
        // whole and the block that crosses it is not written.
        unpacked += static_cast<std::uint64_t>(read);
        if (unpacked > maxUnpacked) {
          unzCloseCurrentFile(zip);
          return tooLarge;
        }
        out.write(buffer, read);
      }
      // Closing checks the entry's CRC.
      const int closed = unzCloseCurrentFile(zip);
      // `read` is 0 at the end of the entry and negative after an error. The read error is
      // reported first, as it is the cause when both fail.
      if (read < 0) return zipError(("cannot unpack " + name).c_str(), read);
      if (closed != UNZ_OK) return zipError(("the contents of " + name + " are damaged").c_str(), closed);
      // Buffered bytes may reach the disk only now, so a full disk can first show in the check
      // after closing.
      out.close();
      if (!out) return "cannot write " + target.string();
    }
    status = unzGoToNextFile(zip);
  }
  if (status != UNZ_END_OF_LIST_OF_FILE) return zipError("the update package's directory cannot be read", status);
  return std::nullopt;
}

}  // namespace

// Both separators are tested on every system. Only a whole part equal to ".." is refused: "a/../b"
// splits into "a", ".." and "b" and fails, while "a..b" passes. In "dir/" the last part is empty,
// which is allowed; that is how folder entries look.
bool safeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return name.find('\0') == std::string_view::npos;
}

void removeUpdateFolders(const fs::path& parent) {
  std::error_code ec;
  const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
  if (ec) return;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(updateFolderPrefix, 0) != 0) continue;
    // Another console of this user (a test, a second station's state) may be unpacking now: the
    // folder names its maker, and a maker still running keeps it.
    const std::string_view rest = std::string_view(name).substr(updateFolderPrefix.size());
    unsigned long maker = 0;
    // For "velmork-update-4711-aB3dE9" this reads 4711 and stops at the "-". Zero is excluded
    // because kill would then address the caller's process group. Signal 0 sends nothing and only
    // tests for the process; EPERM means that it exists but belongs to another user. A name
    // without a readable process id goes on to the ownership test below.
    const auto [end, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), maker);
    if (parsed == std::errc() && end != rest.data() && *end == '-' && maker > 0 && maker <= INT32_MAX &&
        (::kill(static_cast<pid_t>(maker), 0) == 0 || errno == EPERM))
      continue;
    struct stat info {};
    // Only this user's: a shared temporary folder holds other users' too (and they cannot be removed).
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
    if (removed) log::warn("update: cannot remove " + entry.path().string() + ": " + removed.message());
  }
}

std::vector<fs::path> listFolder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  // A directory is listed in no particular order; sorting makes the pick of the installer
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::variant<fs::path, ExtractFailure> extractPackage(std::string_view zipBytes, const fs::path& parent) {
  std::error_code ec;
  const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
  if (ec) return ExtractFailure{"no temporary folder: " + ec.message()};
  // mkdtemp replaces the six X's in place and creates the folder for this user only, so `pattern`
  // holds the real path afterwards.
  std::string pattern = (base / (std::string(updateFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return ExtractFailure{"cannot create a temporary folder: " + std::string(std::strerror(errno))};
  const fs::path folder = pattern;

  MemoryFile file{zipBytes};
  zlib_filefunc64_def functions{};
  functions.zopen64_file = memOpen;
  functions.zread_file = memRead;
  functions.zwrite_file = memWrite;
  functions.ztell64_file = memTell;
  functions.zseek64_file = memSeek;
  functions.zclose_file = memClose;
  functions.zerror_file = memError;
  functions.opaque = &file;

  // The floor decides for archives below 256 KiB: 100 KiB may unpack to 1 MiB, not 400 KiB, while
  // 10 MiB may unpack to 40 MiB.
  const std::uint64_t maxUnpacked = std::max<std::uint64_t>(unpackedSizeFloor, unpackedSizeFactor * zipBytes.size());
  std::optional<std::string> error;
  // The file name is only a label, since memOpen ignores it. A null result is an error unless the
  // bytes are an empty archive, which leaves an empty folder and succeeds.
  if (unzFile zip = unzOpen2_64("package.zip", &functions)) {
    try {
      error = extractAll(zip, folder, maxUnpacked);
    } catch (const std::exception& e) {
      // The file system's own refusals (a name too long, no space) end the unpacking like any other.
      error = std::string("cannot unpack the update package: ") + e.what();
    }
    unzClose(zip);
  } else if (!emptyZip(zipBytes)) {
    error = "the update package is not a ZIP archive";
  }
  if (error) {
    fs::remove_all(folder, ec);
    return ExtractFailure{*error};
  }
  return folder;
}

}  // namespace velmork::update
