/*
 * Unpacks a ZIP archive held in memory into a fresh temporary folder and lists the files of such a
 * folder. minizip reads through callbacks over a view of the bytes, while the extraction loop
 * checks an entry's name and type before writing it. The first error ends the extraction, and the
 * folder is then removed with what it holds, so a caller gets either a complete folder or an error
 * text.
 */
#include "update/package_archive.hpp"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

namespace velmork::update {
namespace fs = std::filesystem;
namespace {

// minizip reads the archive through these callbacks, straight from the downloaded bytes.
struct MemoryFile {
  // A view, not a copy: the caller's bytes must outlive the open archive.
  std::string_view bytes;
  // Stays within 0..bytes.size(): memSeek refuses larger targets and memRead advances by no more
  // than what is left.
  ZPOS64_T position = 0;
};

// Hands the opaque pointer back as the stream, which is why the other callbacks can cast stream to
// MemoryFile.
voidpf memOpen(voidpf opaque, const void*, int) { return opaque; }
uLong memRead(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  const ZPOS64_T left = file->bytes.size() - std::min<ZPOS64_T>(file->position, file->bytes.size());
  // A read near the end comes back short: with 10 bytes, position 8 and size 4, count is 2.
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
  // A target exactly at the end is accepted; a refused seek leaves the position as it was.
  if (base + offset > file->bytes.size()) return -1;
  file->position = base + offset;
  return 0;
}
int memClose(voidpf, voidpf) { return 0; }
int memError(voidpf, voidpf) { return 0; }

constexpr uLong unixHost = 3;

bool isSymbolicLink(const unz_file_info64& info) {
  // The high byte of the version field names the system that made the archive. A Unix link with
  // mode 0xA1FF in the upper half of external_fa gives 0xA000 under S_IFMT, which is S_IFLNK.
  const uLong host = info.version >> 8;
  // Unix-made archives keep the file mode in the high half of the external attributes.
  return host == unixHost && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

std::string zipError(const char* what, int code) { return std::string(what) + " (zip error " + std::to_string(code) + ")"; }

std::optional<std::string> extractAll(unzFile zip, const fs::path& folder) {
  int status = unzGoToFirstFile(zip);
  // An archive without entries is a success and leaves the folder empty.
  if (status == UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  while (status == UNZ_OK) {
    unz_file_info64 info{};
    char nameBuffer[4096];
    status = unzGetCurrentFileInfo64(zip, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0);
    if (status != UNZ_OK) return zipError("the update package's directory cannot be read", status);
    // Must come before the string is built: a longer name is cut off in the buffer, and
    // size_filename would then reach past its end.
    if (info.size_filename >= sizeof nameBuffer) return "the update package holds an entry with an overlong name";
    // Built by length rather than up to the first null, so safeEntryName sees an embedded null and
    // refuses it.
    const std::string name(nameBuffer, info.size_filename);
    if (!safeEntryName(name)) return "the update package holds an entry outside its folder: " + name;
    if (isSymbolicLink(info)) return "the update package holds a symbolic link: " + name;

    const fs::path target = folder / fs::path(name).relative_path();
    std::error_code ec;
    // A trailing separator marks a directory entry, which has no contents to unpack.
    if (name.back() == '/' || name.back() == '\\') {
      fs::create_directories(target, ec);
      if (ec) return "cannot create " + target.string() + ": " + ec.message();
    } else {
      // The archive need not list a directory before the files inside it.
      fs::create_directories(target.parent_path(), ec);
      if (ec) return "cannot create " + target.parent_path().string() + ": " + ec.message();
      // symlink_status does not follow links, so whatever already has that name counts, and an
      // earlier entry is not overwritten.
      if (fs::exists(fs::symlink_status(target))) return "the update package holds an entry twice: " + name;
      if ((status = unzOpenCurrentFile(zip)) != UNZ_OK) return zipError(("cannot open " + name).c_str(), status);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      char buffer[64 * 1024];
      int read;
      while ((read = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) out.write(buffer, read);
      // Closing checks the entry's CRC.
      const int closed = unzCloseCurrentFile(zip);
      // The entry is closed even after a failed read, and the read error is reported in preference
      // to the closing one.
      if (read < 0) return zipError(("cannot unpack " + name).c_str(), read);
      if (closed != UNZ_OK) return zipError(("the contents of " + name + " are damaged").c_str(), closed);
      // Closed before the test, so that a failure to write the last buffered bytes, such as on a
      // full disk, is noticed.
      out.close();
      if (!out) return "cannot write " + target.string();
    }
    status = unzGoToNextFile(zip);
  }
  // The loop ends on whatever status is not UNZ_OK, but only the end of the list means that the
  // entries were all seen.
  if (status != UNZ_END_OF_LIST_OF_FILE) return zipError("the update package's directory cannot be read", status);
  return std::nullopt;
}

}  // namespace

// Both slashes count as separators on every system, and only a whole part equal to ".." is
// refused: "a/../b" and "a\..\b" fail, "a/..b" passes. A trailing slash leaves an empty last part,
// which is allowed.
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

std::vector<fs::path> listFolder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened yields an empty list, not an error.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::variant<fs::path, ExtractFailure> extractPackage(std::string_view zipBytes, const fs::path& parent) {
  std::error_code ec;
  const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
  if (ec) return ExtractFailure{"no temporary folder: " + ec.message()};
  std::string pattern = (base / "velmork-update-XXXXXX").string();
  // mkdtemp writes the final name into pattern, which is the folder's path from here on.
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

  std::optional<std::string> error;
  // The name is only a label, as memOpen ignores it. The file object must live until unzClose.
  if (unzFile zip = unzOpen2_64("package.zip", &functions)) {
    error = extractAll(zip, folder);
    unzClose(zip);
  } else {
    error = "the update package is not a ZIP archive";
  }
  if (error) {
    fs::remove_all(folder, ec);
    return ExtractFailure{*error};
  }
  return folder;
}

}  // namespace velmork::update
