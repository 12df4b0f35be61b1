/*
 * Turns a route and its parameters into a url and back. buildRoute percent-encodes keys and
 * values, so a "&" or "=" inside them cannot pass for a separator. parseRoute splits first and
 * decodes each piece after; the path is neither encoded nor decoded.
 */
#include "core/route.hpp"

#include <cctype>

namespace velmork {
namespace {

std::string encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes above 127 are valid for isalnum and index hex correctly; é in UTF-8 becomes
  // %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
        c == '\'' || c == '(' || c == ')') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it stays as text: "100%" and "%zz" come back unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string buildRoute(std::string_view route, const Json& params) {
  std::string query;
  if (params.is_object()) {
    for (auto it = params.begin(); it != params.end(); ++it) {
      const Json& value = it.value();
      // Null and empty texts are left out, so parseRoute yields no entry for them; 0 and false are
      // kept.
      if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
      query += query.empty() ? "" : "&";
      query += encode(it.key()) + "=" + encode(valueText(value));
    }
  }
  std::string result(route);
  if (!query.empty()) result += "?" + query;
  return result;
}

Route parseRoute(std::string_view url) {
  Route route;
  const auto mark = url.find('?');
  route.path = std::string(url.substr(0, mark));
  if (mark == std::string_view::npos) return route;
  std::string_view rest = url.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      // The first "=" ends the key: "a=b=c" stores "b=c" under "a". A repeated key keeps its last
      // value.
      route.params[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return route;
}

}  // namespace velmork
