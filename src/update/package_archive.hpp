#pragma once
// Unpacking a verified update package (a ZIP archive held in memory) into a new temporary
// folder. Nothing may land outside that folder: entries with absolute paths, ".." parts or a
// drive letter, and symbolic links, are refused, and the whole extraction then fails. So is an
// archive that unpacks to more than `unpackedSizeFactor` times its own size (at least
// `unpackedSizeFloor`): a package holds an already compressed installer, so a real one unpacks to
// about its own size, and a few signed kilobytes must not fill the disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmork::update {

inline constexpr std::uint64_t unpackedSizeFactor = 4;
inline constexpr std::uint64_t unpackedSizeFloor = 1024 * 1024;
// Every update folder is named so, then its maker's process id, so that the next start can find
// what a run left behind.
inline constexpr std::string_view updateFolderPrefix = "velmork-update-";

struct ExtractFailure {
  std::string error;
};

// The new folder (made under `parent`, default the system's temporary folder) holding the
// archive's files, or why nothing is there: on failure the partly filled folder is removed.
std::variant<std::filesystem::path, ExtractFailure> extractPackage(std::string_view zipBytes,
                                                                   const std::filesystem::path& parent = {});

// Removes the update folders this user left under `parent` (default the system's temporary
// folder) whose maker has ended: after an installation, or a run that ended while one was unpacked.
void removeUpdateFolders(const std::filesystem::path& parent = {});

// Whether an entry name stays inside the folder it is extracted to.
[[nodiscard]] bool safeEntryName(std::string_view name);

// The regular files directly in `folder`, by name, which is the order the installer is picked in.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);

}  // namespace velmork::update
