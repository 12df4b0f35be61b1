/*
 * Parses semantic versions, orders them by precedence, and checks the form and ranges of RFC 3339
 * date-times. parseVersion cuts the text into build, pre-release and core and validates each
 * identifier, and compare relies on that validation when it orders numeric identifiers by length.
 * The code is stateless, and malformed input is reported by an empty optional or false, not by an
 * exception.
 */
#include "update/version.hpp"

#include <cctype>
#include <charconv>

namespace velmork::update {
namespace {

// The cast to unsigned char is needed because std::isdigit is undefined for negative char values,
// as bytes above 127 can be.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool identifierCharacters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// Accepts "0" but refuses "01", and refuses values beyond 64 bits: 18446744073709551616 makes
// from_chars report out of range.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!allDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers can refuse the empty one. The
// views point into `s` and are valid only as long as its characters are.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < preRelease.size(); ++i) out += (i == 0 ? "-" : ".") + preRelease[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemanticVersion> parseVersion(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  SemanticVersion v;
  // The build is cut off first because it may contain a "-": in "1.0.0+a-b" that dash must not
  // start a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!identifierCharacters(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first dash separates the pre-release; later ones belong to its identifiers, so "1.0.0-x-y"
  // has the single identifier "x-y". A trailing dash gives an empty identifier and is refused.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifierCharacters(id)) return std::nullopt;
      if (allDigits(id) && !number(id)) return std::nullopt;  // numeric identifiers have no leading zero
      v.preRelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.preRelease.empty() && b.preRelease.empty()) return std::strong_ordering::equal;
  // With equal numbers, the side without a pre-release ranks higher: 1.0.0 is greater than
  // 1.0.0-rc.1.
  if (a.preRelease.empty()) return std::strong_ordering::greater;
  if (b.preRelease.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < a.preRelease.size() && i < b.preRelease.size(); ++i) {
    const std::string& x = a.preRelease[i];
    const std::string& y = b.preRelease[i];
    const bool xNum = allDigits(x), yNum = allDigits(y);
    if (xNum && yNum) {
      // Comparing lengths first gives numeric order without converting: "9" against "10" is 1
      // against 2 characters, so less. At equal length, text order is numeric order.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xNum != yNum) {
      return xNum ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "alpha" is less than
  // "alpha.1".
  return a.preRelease.size() <=> b.preRelease.size();
}

bool isRfc3339DateTime(std::string_view s) {
  // Reads exactly `count` digits at `at` into `value`. It checks the bounds itself, so it may be
  // called before the length is known.
  auto digits = [&](std::size_t at, std::size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      value = value * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The shortest valid text has 20 characters, 19 for date and time and one for "Z". The length
  // test comes before the fixed positions are indexed.
  if (!digits(0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' || !digits(17, 2, second))
    return false;
  static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  // 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // Second 60 is accepted at any hour and minute, without checking that a leap second really took
  // place then.
  if (day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    // A dot needs at least one digit after it; the number of digits is not limited.
    const std::size_t first = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    if (at == first) return false;
  }
  if (at >= s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  int offsetHours, offsetMinutes;
  // The length test comes first and keeps s[at + 3] in bounds. For "2026-12-01T08:30:00+08:00",
  // `at` is 19 and the size 25, so nothing may follow the offset.
  return at + 6 == s.size() && digits(at + 1, 2, offsetHours) && s[at + 3] == ':' &&
         digits(at + 4, 2, offsetMinutes) && offsetHours <= 23 && offsetMinutes <= 59;
}

}  // namespace velmork::update
