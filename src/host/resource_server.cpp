/*
 * Turns an asked-for address into a decompressed file from the table, with its content type and,
 * for HTML pages, a script policy. ResourceServer::serve drives it: requestPath cleans the
 * address, find searches the sorted table, fallback names are tried on a miss, and the stored copy
 * is then unpacked and labelled. The server object keeps no state that changes after construction,
 * so a repeated request does the whole work again. The free functions hold the path, type and
 * decompression rules and work from their arguments alone.
 */
#include "host/resource_server.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/log.hpp"

namespace velmork {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    // Smallest code that needs this many bytes. Anything below it is an overlong form and is
    // refused: C0 AF would decode to 0x2F, a slash, but 0x2F is below 0x80.
    std::uint32_t minimum = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      minimum = 0x10000;
    }
    // A stray continuation byte or a lead byte of F8 and above leaves length at 0. A sequence cut
    // off by the end of the text fails here, before the loop could read past it.
    bool ok = length != 0 && i + length <= bytes.size();
    // The mask keeps the payload bits of the lead byte. For C3 A9 it is 0xFF >> 3 = 0x1F, so code
    // starts at 3 and the loop makes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length ? (c & (0xFF >> (length + 1))) : 0;
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Surrogates and codes above U+10FFFF fit the bit pattern but are not valid UTF-8.
    ok = ok && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (ok) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      // Skip the continuation bytes of the broken sequence: one replacement for one sequence.
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// Only `text` is lower-cased, so `suffix` must be given in lower case or it cannot match.
bool endsWith(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t k = 0; k < suffix.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + k])) != suffix[k]) return false;
  }
  return true;
}

}  // namespace

// Decodes to raw bytes first and checks UTF-8 over the whole result, since one character may be
// spread over several escapes, as in %C3%A9. Decoded bytes are not decoded again: %2541 gives %41,
// not A.
std::string percentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return validUtf8(bytes);
}

std::string requestPath(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
    const auto slash = address.find('/', scheme + 3);
    address = slash == std::string_view::npos ? std::string_view{} : address.substr(slash);
  }
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return percentDecode(address);
}

// The extension wins over the content; the bytes are looked at only when the path ends in none of
// the listed extensions.
std::string contentTypeOf(std::string_view path, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> byExtension{{
      {".html", "text/html"}, {".htm", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"}, {".json", "application/json"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".svg", "image/svg+xml"}, {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"}, {".zip", "application/zip"}, {".txt", "text/plain"}, {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : byExtension) {
    if (endsWith(path, extension)) return std::string(type);
  }
  auto startsWith = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (startsWith("\x89PNG\r\n\x1a\n")) return "image/png";
  if (startsWith("\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
  if (startsWith("PK\x03\x04")) return "application/zip";
  if (startsWith("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  // Markup has no fixed first bytes, so the start is lower-cased and leading white space skipped:
  // a blank line before <!DOCTYPE html> still gives text/html.
  std::string head(bytes.substr(0, 64));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto first = head.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && (head.compare(first, 9, "<!doctype") == 0 || head.compare(first, 5, "<html") == 0))
    return "text/html";
  if (first != std::string::npos && head.compare(first, 4, "<svg") == 0) return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::string> decompress(std::string_view stored, std::size_t size) {
  std::string out(size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. A longer stream fails
  // for want of room; a shorter one decodes well and is caught by the comparison with `size`.
  std::size_t decoded = size;
  const auto result = BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()),
                                              &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

// The table is held by reference and must outlive the server.
ResourceServer::ResourceServer(const ResourceTableData& table, ContentPolicyConfig policy)
    : table_(table), policy_(std::move(policy)) {}

// A binary search: entries out of byte order would make existing paths unfindable. `path` must be
// the exact key, leading slash included, and the result points into the table.
const ResourceEntry* ResourceServer::find(std::string_view path) const {
  const auto it = std::lower_bound(table_.entries.begin(), table_.entries.end(), path,
                                   [](const ResourceEntry& e, std::string_view p) { return e.path < p; });
  if (it == table_.entries.end() || it->path != path) return nullptr;
  return &*it;
}

// The view points into the table's blob and is valid only as long as that is.
std::optional<std::string_view> ResourceServer::storedCopy(std::string_view path) const {
  const ResourceEntry* entry = find(path);
  if (!entry) return std::nullopt;
  return table_.blob.substr(entry->offset, entry->storedSize);
}

std::string ResourceServer::contentSecurityPolicy(std::string_view page) const {
  // script-src replaces default-src for scripts and has no 'unsafe-inline', so an inline script
  // runs only if its hash is listed. A page without a hash list of its own still gets the file
  // hashes.
  std::string scripts = "'unsafe-eval' 'self'";
  for (const PageScriptHashes& p : table_.pageHashes) {
    if (p.page != page) continue;
    for (std::string_view hash : p.hashes) (scripts += ' ') += hash;
  }
  for (std::string_view hash : table_.fileHashes) (scripts += ' ') += hash;
  // Pictures the cloud names (plan group covers, member pictures) load from the service: any
  // https address, or plain http on loopback for the local service.
  return "default-src blob: data: filesystem: ws: wss: http: https: " + policy_.schemeSource +
         " 'unsafe-eval' 'unsafe-inline' 'self'; img-src data: 'self' https: http://127.0.0.1:*; script-src " +
         scripts;
}

// For /help the keys tried are /help, /help.html, /help/index.html and /index.html. An error
// therefore means that the table has no start page or that the stored stream did not unpack.
std::variant<ServedResource, ServeError> ResourceServer::serve(std::string_view address) const {
  std::string path = requestPath(address);
  if (path.empty()) path = "index.html";
  auto key = [](std::string_view p) { return p.starts_with('/') ? std::string(p) : "/" + std::string(p); };

  const ResourceEntry* entry = find(key(path));
  if (!entry) {
    log::warn("resource " + path + " not found; trying " + path + ".html, " + path + "/index.html, index.html");
    entry = find(key(path + ".html"));
    if (!entry) entry = find(key(path + "/index.html"));
    if (!entry) entry = find("/index.html");
  }
  if (!entry) return ServeError{"asset not found: " + path};

  auto bytes = decompress(table_.blob.substr(entry->offset, entry->storedSize), entry->size);
  if (!bytes) return ServeError{"asset not found: " + path};

  ServedResource served;
  served.path = std::string(entry->path);
  // Type and policy follow the entry found, not the address: /help served from /help.html is
  // text/html with that page's hashes. The body is moved out last because the type check reads it.
  served.contentType = contentTypeOf(entry->path, *bytes);
  if (endsWith(entry->path, ".html")) served.contentSecurityPolicy = contentSecurityPolicy(entry->path);
  served.body = std::move(*bytes);
  return served;
}

}  // namespace velmork
