// Serving the built-in table: the path rules, shared copies and the content policy, checked
// against the page this build actually contains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <set>

#include "core/log.hpp"
#include "host/resource_server.hpp"

namespace velmork {
namespace {

using ::testing::HasSubstr;

// Collects warnings for as long as it lives and drops other levels. The sink holds a pointer to
// this object, so it must stay where it was built, and the destructor must restore the earlier
// sink before the list is gone.
struct CapturedLog {
  std::vector<std::string> warnings;
  log::Sink previous;
  CapturedLog() {
    previous = log::setSink([this](log::Level level, std::string_view line) {
      if (level == log::Level::warn) warnings.emplace_back(line);
    });
  }
  ~CapturedLog() { log::setSink(previous); }
};

// ADD_FAILURE records the server's message without stopping; for an error std::get then throws,
// which ends the test with the reason already reported.
ServedResource served(const std::variant<ServedResource, ServeError>& result) {
  if (const auto* error = std::get_if<ServeError>(&result)) ADD_FAILURE() << error->message;
  return std::get<ServedResource>(result);
}

// Builds the quoted form in which a content policy names a script by its hash, independently of
// the server's own code, so that both can be compared.
std::string sha256Source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(64, '\0');
  // A digest of 32 bytes encodes to 44 characters. EVP_EncodeBlock also writes a closing NUL,
  // which fits in the 64 bytes but is not in the returned length, so the resize cuts it off with
  // the rest.
  base64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length))));
  return "'sha256-" + base64 + "'";
}

class ResourceServing : public ::testing::Test {
 protected:
  ResourceServer server{builtInResources()};
};

TEST_F(ResourceServing, RootAndBareOriginGiveTheStartPage) {
  for (const char* address : {"/", "", "velmork://app", "velmork://app/", "http://127.0.0.1:9/?token=x"}) {
    // Made anew for each address, so a warning is blamed on the address that caused it.
    CapturedLog log;
    const auto page = served(server.serve(address));
    EXPECT_EQ(page.path, "/index.html") << address;
    EXPECT_EQ(page.contentType, "text/html");
    EXPECT_TRUE(log.warnings.empty()) << address;
  }
}

TEST_F(ResourceServing, ScreenRouteGivesTheStartPageAfterOneWarning) {
  CapturedLog log;
  const auto page = served(server.serve("/pages/home/index"));
  EXPECT_EQ(page.path, "/index.html");
  // An unknown path falls back to the start page too, but unlike the root it leaves one warning
  // that names the path asked for.
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_THAT(log.warnings[0], HasSubstr("/pages/home/index"));
}

TEST_F(ResourceServing, QueryAndFragmentAreCutOff) {
  // The query has to go before both lookup and type: the table knows the file as /static/logo.png.
  const auto logo = served(server.serve("/static/logo.png?v=2"));
  EXPECT_EQ(logo.path, "/static/logo.png");
  EXPECT_EQ(logo.contentType, "image/png");
  EXPECT_EQ(served(server.serve("velmork://app/static/logo.png#top")).path, "/static/logo.png");
}

TEST_F(ResourceServing, IdenticalFilesShareOneStoredCopy) {
  const auto a = server.storedCopy("/static/image/bg_2.jpg");
  const auto b = server.storedCopy("/static/img/bg_2.60f557b5.jpg");
  ASSERT_TRUE(a && b);
  // Compares addresses, not contents: both names must point at the same stored bytes.
  EXPECT_EQ(a->data(), b->data());
  EXPECT_EQ(served(server.serve("/static/image/bg_2.jpg")).body,
            served(server.serve("/static/img/bg_2.60f557b5.jpg")).body);
}

TEST_F(ResourceServing, PercentEncodedPathsAreDecoded) {
  // %6C is the letter l, so this finds the logo.
  EXPECT_EQ(served(server.serve("/static/%6Cogo.png")).path, "/static/logo.png");
  // Escapes that are not two hex digits stay as written, both %zz and a lone percent sign at the
  // end.
  EXPECT_EQ(requestPath("/a%zz/b%"), "/a%zz/b%");
  // Three escaped bytes form one UTF-8 character, and the slash at the end is dropped.
  EXPECT_EQ(requestPath("/%E4%BD%93/"), "/体");
  // The byte FF cannot occur in UTF-8, so it becomes the replacement character U+FFFD, written
  // here as its three bytes.
  EXPECT_EQ(requestPath("/%FF"), "/\xEF\xBF\xBD");
}

TEST_F(ResourceServing, OnlyPagesCarryThePolicy) {
  EXPECT_TRUE(served(server.serve("/")).contentSecurityPolicy.has_value());
  EXPECT_FALSE(served(server.serve("/static/logo.png")).contentSecurityPolicy.has_value());
}

TEST_F(ResourceServing, PolicyHashesMatchTheServedScripts) {
  const auto page = served(server.serve("/index.html"));
  const std::string policy = *page.contentSecurityPolicy;
  EXPECT_THAT(policy, HasSubstr("default-src blob: data: filesystem: ws: wss: http: https: velmork: "
                                "'unsafe-eval' 'unsafe-inline' 'self'"));
  EXPECT_THAT(policy, HasSubstr("img-src data: 'self' https: http://127.0.0.1:*;"));
  EXPECT_THAT(policy, HasSubstr("script-src 'unsafe-eval' 'self'"));

  // Every script file of the table, hashed here over what is served.
  std::size_t scripts = 0;
  for (const ResourceEntry& entry : builtInResources().entries) {
    if (!entry.path.ends_with(".js")) continue;
    ++scripts;
    // Hashes the body as served, since a browser checks the bytes it receives; a script changed on
    // the way out would be blocked.
    EXPECT_THAT(policy, HasSubstr(sha256Source(served(server.serve(entry.path)).body))) << entry.path;
  }
  EXPECT_GE(scripts, 2u);
  // One hash per script file: a surplus entry, which the loop above cannot notice, fails here.
  EXPECT_EQ(builtInResources().fileHashes.size(), scripts);

  // Every script element of the page: inline text, or the empty text of one that loads a file.
  const std::regex element("<script[^>]*>([\\s\\S]*?)</script>");
  std::size_t elements = 0;
  // The lazy match ends at the first closing tag, so neighbouring scripts are hashed separately,
  // and line breaks inside a script are part of its text.
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), element), end; it != end; ++it) {
    ++elements;
    EXPECT_THAT(policy, HasSubstr(sha256Source((*it)[1].str())));
  }
  EXPECT_GE(elements, 2u);
  EXPECT_THAT(policy, HasSubstr("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"));  // empty text
}

TEST_F(ResourceServing, TheChartLibraryIsInTheTable) {
  bool found = false;
  // Matches any part of the path, so the folder and the rest of the file name may change.
  for (const ResourceEntry& entry : builtInResources().entries) found = found || entry.path.find("echarts") != std::string_view::npos;
  EXPECT_TRUE(found);
}

TEST(ContentType, ComesFromTheExtensionElseFromTheContent) {
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  };
  const std::vector<Case> cases{
      {"/a.html", "", "text/html"},
      {"/a.js", "", "text/javascript"},
      {"/a.css", "", "text/css"},
      {"/a.jpg", "", "image/jpeg"},
      {"/a.zip", "", "application/zip"},
      {"/noext", "\x89PNG\r\n\x1a\nxxxx", "image/png"},
      {"/noext", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/noext", "  <!DOCTYPE html><html>", "text/html"},
      {"/noext", "\x01\x02", "application/octet-stream"},
  };
  // Paths with an extension come with no bytes, so the extension alone must decide. For /noext the
  // first bytes decide, with spaces before the doctype skipped, and bytes of no known kind give
  // application/octet-stream.
  for (const Case& c : cases) EXPECT_EQ(contentTypeOf(c.path, c.bytes), c.type) << c.path;
}

TEST(ResourceServer, AnEmptyTableSaysWhatIsMissing) {
  // Static, so the table outlives the server built on it.
  static const ResourceTableData empty{};
  ResourceServer server(empty);
  CapturedLog log;
  const auto result = server.serve("/x");
  ASSERT_TRUE(std::holds_alternative<ServeError>(result));
  // With no start page in the table the fallback fails as well, and the error names the path asked
  // for, not /index.html.
  EXPECT_EQ(std::get<ServeError>(result).message, "asset not found: /x");
}

}  // namespace
}  // namespace velmork
