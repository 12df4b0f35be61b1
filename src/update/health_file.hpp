#pragma once
// The console's health record in its state folder: a line when it starts and one when its
// first screen is drawn ("<ms since 1970> start|ready <version> <pid>"), the last 50 kept. The
// station's installer reads it (as root, never writing it) to tell whether a new version came
// up and stays up; a file is what a root service can observe of an unprivileged console.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmork::update {

inline constexpr std::string_view healthFileName = "health";

struct HealthLine {
  std::int64_t timeMs = 0;
  std::string kind;  // "start" or "ready"
  std::string version;
  long pid = 0;
};

// Adds one line for this process (through a temporary file and a rename); the error text.
[[nodiscard]] std::optional<std::string> recordHealth(const std::filesystem::path& file, std::string_view kind,
                                        std::string_view version);

// The lines that read as health lines; nothing when the file is missing, not a plain file (a
// link is not followed) or larger than a health file grows.
std::vector<HealthLine> readHealth(const std::filesystem::path& file);

}  // namespace velmork::update
