#pragma once
// The station's hand-over of a verified update: the console (an unprivileged user) writes the
// package, its signature and the manifest's version into the spool folder, the request last; the
// station's installer service (root) takes them from there and checks everything again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmork::update {

inline constexpr std::string_view spoolPackage = "package.zip";
inline constexpr std::string_view spoolSignature = "package.zip.minisig";  // the manifest's signature text
inline constexpr std::string_view spoolVersion = "version";                // the manifest's version
inline constexpr std::string_view spoolRequest = "request";                // written last: the files are complete

// Writes the four files (each through a temporary name and a rename, so the installer never
// reads half a file); the error text when that failed.
[[nodiscard]] std::optional<std::string> writeToSpool(const std::filesystem::path& spool, std::string_view package,
                                        std::string_view signature, std::string_view version);

// The versions the station's installer took back after they failed here, one per line in its
// state folder (readable by the console, which offers none of them again). Nothing when the
// file is missing.
inline constexpr std::string_view failedVersionsFile = "failed-versions";
std::vector<std::string> readFailedVersions(const std::filesystem::path& file);

}  // namespace velmork::update
