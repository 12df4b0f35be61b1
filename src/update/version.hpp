#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build) and their order, and
// RFC 3339 date-times: the two textual forms an update manifest carries.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmork::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> preRelease;  // dot-separated identifiers; empty for a release
  std::string build;                    // ignored by the order

  std::string text() const;
};

// Leading "v" characters are skipped; nothing for anything that is not a semantic version.
[[nodiscard]] std::optional<SemanticVersion> parseVersion(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below its release, pre-release
// identifiers compare numerically when both are numbers, and a numeric one ranks lower.
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);
inline bool newer(const SemanticVersion& offered, const SemanticVersion& current) {
  return compare(offered, current) == std::strong_ordering::greater;
}

// An RFC 3339 date-time ("2026-12-01T08:30:00Z", "...T08:30:00.5+08:00"): date and time with
// their ranges (leap years, a leap second), the "T" or a blank, and a zone "Z" or ±hh:mm.
bool isRfc3339DateTime(std::string_view text);

}  // namespace velmork::update
