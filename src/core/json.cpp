/*
 * Turns Json values into compact text, compares them strictly, and reads single values leniently.
 * Writing is one recursive walk that appends to a caller's string, with strings and floating
 * numbers each given to a helper; toText and appendText both enter it. Parsing is passed on to
 * readJson. The lenient readers build on one another: readInteger, numberOr, integerOr and
 * readFlag go through readNumber, which hands strings to parseNumber, so what counts as numeric
 * text is decided in one place.
 */
#include "core/json.hpp"

#include "core/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>

namespace velmork {
namespace {

void writeString(std::string& out, const std::string& text) {
  // Most texts (keys, numbers' captions) need no escaping and are valid UTF-8 as ASCII: they go
  // out as they stand. Any other is left to nlohmann's writer, which escapes and replaces.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // The replace handler matters: dump's default one throws on invalid UTF-8, and toText promises
  // not to throw.
  out += Json(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Recurses once per nesting level, so the stack used grows with the value's depth. Parsed values
// are bounded by parseJson's maxDepth; values built in code are not.
void write(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        writeString(out, it.key());
        out += ':';
        write(out, it.value());
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::number_float:
      out += numberText(value.get<double>());
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    // Kept apart from the signed case: 18446744073709551615 read as a signed 64-bit integer would
    // come out as -1.
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::null:
    // Neither of these two kinds has a JSON form, so null keeps the surrounding text valid.
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      break;
  }
}

}  // namespace

std::string numberText(double value) {
  if (!std::isfinite(value)) return "null";
  // Negative zero compares equal to 0 as well, so it loses its sign here.
  if (value == 0) return "0";
  // The shortest digits that read back to the same double, then laid out as the page writes
  // numbers: plain below 1e21 and from 1e-6 on, otherwise with an exponent. Formatting the
  // value itself in plain notation would spell out every digit of a large double
  // (123456789012345667584 instead of 123456789012345670000).
  char buffer[64];
  // The sign is taken off so that the first character is sure to be a digit; it is put back below.
  // The shortest form has at most 17 digits plus point and exponent, so the buffer cannot run out.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = scientific.find('e');
  std::string digits(1, scientific[0]);
  if (e > 1) digits.append(scientific.substr(2, e - 2));  // skip "d."
  int exponent = 0;
  // from_chars accepts a minus but not a plus, hence the skip.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                  exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.digits times ten to the n

  std::string text = value < 0 ? "-" : "";
  // For 20, "2e+01" gives digits "2" and n = 2, so one zero is appended. For 21.5, digits "215"
  // and n = 2 put the point after two digits. For 0.000001, n = -5 gives five zeros after "0.",
  // while 1e-7 has n = -6 and falls to the exponent form.
  if (k <= n && n <= 21) {
    text += digits;
    text.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    text += digits.substr(0, static_cast<std::size_t>(n));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-n), '0');
    text += digits;
  } else {
    text += digits[0];
    if (k > 1) {
      text += '.';
      text += digits.substr(1);
    }
    text += n - 1 < 0 ? "e-" : "e+";
    text += std::to_string(std::abs(n - 1));
  }
  return text;
}

std::string toText(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

void appendText(std::string& out, const Json& value) { write(out, value); }

std::optional<Json> parseJson(std::string_view text, int maxDepth) { return readJson(text, maxDepth); }

bool sameJson(const Json& a, const Json& b) {
  // Equal sizes let the loops below walk both containers while testing the end of only one.
  if (a.type() != b.type() || a.size() != b.size()) return false;
  switch (a.type()) {
    case Json::value_t::object:
      // Walks both in stored order, so the same fields in another order count as different.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !sameJson(x.value(), y.value())) return false;
      }
      return true;
    case Json::value_t::array:
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameJson(a[i], b[i])) return false;
      }
      return true;
    case Json::value_t::number_float:
      // Comparing bits tells 0.0 from -0.0 and lets a NaN match an identical NaN; == would do the
      // opposite in both cases.
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default:
      // The kinds already match here, so the library's == cannot equate 1 with 1.0.
      return a == b;
  }
}

std::optional<double> parseNumber(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12.5kg"; the finite check is needed because
  // from_chars also accepts "inf" and "nan".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> readNumber(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  if (value.is_string()) return parseNumber(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> readInteger(const Json& value, Rounding rounding) {
  const auto number = readNumber(value);
  return number ? toInteger(*number, rounding) : std::nullopt;
}

const Json& field(const Json& object, std::string_view name) {
  // Static because a reference to it is returned. Missing fields and non-objects both give it, so
  // calls can be nested; a found field's reference lasts only as long as the object holding it.
  static const Json null;
  if (!object.is_object()) return null;
  auto found = object.find(name);
  return found == object.end() ? null : *found;
}

double numberOr(const Json& value, double fallback) { return readNumber(value).value_or(fallback); }

std::int64_t integerOr(const Json& value, std::int64_t fallback, Rounding rounding) {
  return readInteger(value, rounding).value_or(fallback);
}

std::optional<std::string> readText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::string textOr(const Json& value, std::string fallback) {
  return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

std::string valueText(const Json& value) { return value.is_string() ? value.get<std::string>() : toText(value); }

std::optional<bool> readFlag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Only these exact lower-case words count. Other strings go on to the numeric reading: "0" is
    // false, "2" is true, "yes" gives nothing.
    if (text == "true") return true;
    if (text == "false") return false;
  }
  if (auto number = readNumber(value)) return *number != 0;
  return std::nullopt;
}

}  // namespace velmork
