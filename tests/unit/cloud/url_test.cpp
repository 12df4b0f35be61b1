/*
 * Checks how addresses are split into host, port and request target, and which hosts count as the
 * local machine.
 */
#include "cloud/url.hpp"

#include <gtest/gtest.h>

namespace velmork {
namespace {

TEST(Url, SplitsAddressesAndRejectsWhatIsNotHttp) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    const char* port;
    const char* target;
  };
  // The valid rows show what is filled in or removed: port 80 or 443 by scheme, "/" for a missing
  // path, also in front of a bare query, and no user part or IPv6 brackets in the host. The
  // rejected ports are one above 65535 and one with a letter in it.
  const Case cases[] = {
      {"http://127.0.0.1:7500/api/fitness/paid/init/data", true, "127.0.0.1", "7500", "/api/fitness/paid/init/data"},
      {"https://cloud.example/a?userId=27", true, "cloud.example", "443", "/a?userId=27"},
      {"HTTPS://key@ingest.example/42", true, "ingest.example", "443", "/42"},
      {"http://[::1]:80", true, "::1", "80", "/"},
      {"http://host?x=1", true, "host", "80", "/?x=1"},
      {"ftp://host/x", false, "", "", ""},
      {"http://:80/x", false, "", "", ""},
      {"http://host:99999/", false, "", "", ""},
      {"http://host:8a/", false, "", "", ""},
      {"no scheme", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parseUrl(c.text);
    ASSERT_EQ(url.has_value(), c.valid);
    // A rejected address has no parts to compare, and reading the empty optional would be
    // undefined.
    if (!url) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(Url, OnlyLoopbackHostsCountAsLoopback) {
  EXPECT_TRUE(isLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(isLoopbackHost("127.8.9.10"));
  EXPECT_TRUE(isLoopbackHost("localhost"));
  EXPECT_TRUE(isLoopbackHost("::1"));
  EXPECT_FALSE(isLoopbackHost("127.0.0.1.example"));
  EXPECT_FALSE(isLoopbackHost("10.0.0.1"));
  EXPECT_FALSE(isLoopbackHost("cloud.example"));
}

}  // namespace
}  // namespace velmork
