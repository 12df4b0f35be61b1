#pragma once
// Unpacking a verified update package (a ZIP archive held in memory) into a new temporary
// folder. Nothing may land outside that folder: entries with absolute paths, ".." parts or a
// drive letter, and symbolic links, are refused, and the whole extraction then fails.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmork::update {

struct ExtractFailure {
  std::string error;
};

// The new folder (made under `parent`, default the system's temporary folder) holding the
// archive's files, or why nothing is there: on failure the partly filled folder is removed.
std::variant<std::filesystem::path, ExtractFailure> extractPackage(std::string_view zipBytes,
                                                                   const std::filesystem::path& parent = {});

// Whether an entry name stays inside the folder it is extracted to.
bool safeEntryName(std::string_view name);

// The regular files directly in `folder`, by name, which is the order the installer is picked in.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);

}  // namespace velmork::update
