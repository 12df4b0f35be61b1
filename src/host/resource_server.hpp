#pragma once
// Serving the built-in resource table: the path rules, decompression on every request (there is
// no cache), the content type and, for pages, the Content-Security-Policy header.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/resource_data.hpp"

namespace velmork {

// The configured directives; the script hashes are added per page when serving.
struct ContentPolicyConfig {
  // The host's own resource scheme, with its colon ("velmork:").
  std::string schemeSource = "velmork:";
};

struct ServedResource {
  std::string path;          // the table key that was served
  std::string contentType;
  std::string body;
  std::optional<std::string> contentSecurityPolicy;  // pages only
};

struct ServeError {
  std::string message;  // "asset not found: " + path
};

class ResourceServer {
 public:
  explicit ResourceServer(const ResourceTableData& table, ContentPolicyConfig policy = {});

  // `address` is what the window asked for: a whole address ("velmork://app/x?y"), or the part
  // after the origin ("/x?y", ""). Unknown paths give the start page after one warning line.
  std::variant<ServedResource, ServeError> serve(std::string_view address) const;

  // The compressed stored copy of a resource, for checking that identical files share one.
  std::optional<std::string_view> storedCopy(std::string_view path) const;
  const ResourceEntry* find(std::string_view path) const;
  // The policy of one page: configured directives plus its own and the whole file list.
  std::string contentSecurityPolicy(std::string_view page) const;
  const ResourceTableData& table() const { return table_; }

 private:
  const ResourceTableData& table_;
  ContentPolicyConfig policy_;
};

// Path rules, exposed for tests: cut at "?" or "#", drop the origin and one trailing "/",
// percent-decode (an invalid escape stays as written, invalid UTF-8 becomes U+FFFD).
std::string requestPath(std::string_view address);
std::string percentDecode(std::string_view text);
std::string contentTypeOf(std::string_view path, std::string_view bytes);
// Brotli; nothing when the stream is broken or does not give `size` bytes.
std::optional<std::string> decompress(std::string_view stored, std::size_t size);

}  // namespace velmork
