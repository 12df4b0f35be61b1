#include "core/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace velmork {
namespace {

// Bytes a string copies as they stand: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> plainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A decimal number's double whatever the process's locale (the window's toolkit sets it from the
// environment, and some locales write a decimal comma). Only the rare text that `from_chars`
// finds out of range comes here: it tells an underflow (zero, accepted) from an overflow.
std::optional<double> outOfRangeDouble(std::string_view token) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (!cLocale) return std::nullopt;
  const std::string text(token);
  return strtod_l(text.c_str(), nullptr, cLocale);
}

class Reader {
 public:
  Reader(std::string_view text, int maxDepth)
      : at_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

  bool document(Json& out) {
    // A byte-order mark is skipped; a broken one is an error.
    if (at_ != end_ && static_cast<unsigned char>(*at_) == 0xEF) {
      if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB || static_cast<unsigned char>(at_[2]) != 0xBF)
        return false;
      at_ += 3;
    }
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    // A NUL byte after the value ends the text: a peer written in C may send its string's end.
    return at_ == end_ || *at_ == '\0';
  }

 private:
  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out = Json::value_t::string;
        return string(out.get_ref<std::string&>());
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      default:
        return number(out);
    }
  }

  // Past an opening bracket: true when the container closes at once.
  bool closesAtOnce(char close) {
    ++at_;
    skipSpace();
    if (at_ == end_ || *at_ != close) return false;
    ++at_;
    return true;
  }

  // After a container's item: its closing bracket (`more` false) or a comma before the next item
  // (`more` true). False for anything else.
  bool afterItem(char close, bool& more) {
    skipSpace();
    if (at_ == end_) return false;
    more = *at_ == ',';
    if (!more && *at_ != close) return false;
    ++at_;
    if (more) skipSpace();
    return true;
  }

  bool object(Json& out, int depth) {
    if (depth > maxDepth_) return false;
    out = Json::value_t::object;
    auto& fields = out.get_ref<Json::object_t&>();
    if (closesAtOnce('}')) return true;
    for (bool more = true; more;) {
      if (at_ == end_ || *at_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skipSpace();
      // The value is read into its place: a repeated key keeps its first place, and the value
      // read last replaces the one before. Nothing else is added to this object meanwhile, so
      // the place stays where it is.
      Json& slot = fields.emplace(std::move(key), Json()).first->second;
      if (!value(slot, depth) || !afterItem('}', more)) return false;
    }
    return true;
  }

  bool array(Json& out, int depth) {
    if (depth > maxDepth_) return false;
    out = Json::value_t::array;
    auto& items = out.get_ref<Json::array_t&>();
    if (closesAtOnce(']')) return true;
    for (bool more = true; more;) {
      items.emplace_back();
      if (!value(items.back(), depth) || !afterItem(']', more)) return false;
    }
    return true;
  }

  bool string(std::string& out) {
    ++at_;
    for (;;) {
      const char* run = at_;
      while (at_ != end_ && plainBytes[static_cast<unsigned char>(*at_)]) ++at_;
      out.append(run, at_);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;  // control characters must be escaped
      } else if (!utf8(out)) {
        return false;
      }
    }
  }

  // One UTF-8 sequence of two to four bytes, as RFC 3629 allows them (no overlong forms, no
  // surrogates, nothing above U+10FFFF).
  bool utf8(std::string& out) {
    const auto lead = static_cast<unsigned char>(*at_);
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead == 0xE0) {
      more = 2;
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      more = 2;
    } else if (lead == 0xED) {
      more = 2;
      high = 0x9F;
    } else if (lead == 0xF0) {
      more = 3;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      more = 3;
    } else if (lead == 0xF4) {
      more = 3;
      high = 0x8F;
    } else {
      return false;
    }
    if (end_ - at_ <= more) return false;
    for (int i = 1; i <= more; ++i) {
      const auto c = static_cast<unsigned char>(at_[i]);
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
    }
    out.append(at_, static_cast<std::size_t>(more + 1));
    at_ += more + 1;
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(at_[i]);
      if (digit < 0) return false;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    at_ += 4;
    return true;
  }

  bool escape(std::string& out) {
    ++at_;
    if (at_ == end_) return false;
    switch (*at_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': {
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
          // A high surrogate needs its low one right after it.
          std::uint32_t second = 0;
          if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
          at_ += 2;
          if (!hex4(second) || second < 0xDC00 || second > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          return false;
        }
        appendUtf8(out, code);
        return true;
      }
      default:
        return false;
    }
  }

  bool digits() {
    if (at_ == end_ || !isDigit(*at_)) return false;
    while (at_ != end_ && isDigit(*at_)) ++at_;
    return true;
  }

  bool number(Json& out) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    bool whole = true;
    if (at_ != end_ && *at_ == '.') {
      whole = false;
      ++at_;
      if (!digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      whole = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return false;
    }
    if (whole) {
      // A whole number too large for 64 bits becomes a double, below.
      if (negative) {
        std::int64_t integer = 0;
        if (auto [end, ec] = std::from_chars(start, at_, integer); ec == std::errc() && end == at_) {
          out = integer;
          return true;
        }
      } else {
        std::uint64_t integer = 0;
        if (auto [end, ec] = std::from_chars(start, at_, integer); ec == std::errc() && end == at_) {
          out = integer;
          return true;
        }
      }
    }
    double number = 0;
    const auto [end, ec] = std::from_chars(start, at_, number);
    if (ec == std::errc::result_out_of_range) {
      const auto read = outOfRangeDouble(std::string_view(start, static_cast<std::size_t>(at_ - start)));
      if (!read) return false;
      number = *read;
    } else if (ec != std::errc() || end != at_) {
      return false;
    }
    if (!std::isfinite(number)) return false;
    out = number;
    return true;
  }

  const char* at_;
  const char* end_;
  int maxDepth_;
};

}  // namespace

std::optional<Json> readJson(std::string_view text, int maxDepth) {
  Json value;
  Reader reader(text, maxDepth);
  if (!reader.document(value)) return std::nullopt;
  return value;
}

}  // namespace velmork
