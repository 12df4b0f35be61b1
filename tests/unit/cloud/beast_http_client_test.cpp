// The real HTTP client's refusals: header values that cannot go out as one line each end the
// request as an ordinary failure, never as an exception and never as a second header.
#include "cloud/beast_http_client.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/asio_loop.hpp"

namespace velmork {
namespace {

struct Sent {
  bool threw = false;
  std::optional<HttpOutcome> outcome;
};

Sent sendOnce(HttpRequest request) {
  AsioLoop loop;
  auto client = makeBeastHttpClient(loop, TlsTrust{.systemStore = false, .extraAuthoritiesPem = {}});
  Sent sent;
  loop.post([&] {
    try {
      client->send(std::move(request), [&](const HttpOutcome& outcome) {
        sent.outcome = outcome;
        loop.stop();
      });
    } catch (...) {
      sent.threw = true;
      loop.stop();
    }
  });
  loop.timeout(5000, [&] { loop.stop(); });  // a refusal takes no network: this never fires
  loop.run();
  return sent;
}

TEST(BeastHttpClient, HeaderValuesThatCannotBeSentFailTheRequest) {
  struct Case {
    const char* name;
    std::string headerName;
    std::string value;
  };
  const Case cases[] = {
      {"CR LF in a value", "x-tambrel-token", "tok\r\nX-Injected: 1"},
      {"NUL in a value", "x-tambrel-token", std::string("tok\0x", 5)},
      {"a value past the library's limit", "x-tambrel-token", std::string(70 * 1024, 'a')},
      {"a line break in a name", "x-a\r\nx-b", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = "GET";
    // Port 9 on loopback: were the request let through, it would fail on connecting instead.
    request.url = "http://127.0.0.1:9/api/fitness/paid/init/data";
    request.headers = {{c.headerName, c.value}};
    const Sent sent = sendOnce(std::move(request));
    EXPECT_FALSE(sent.threw);
    ASSERT_TRUE(sent.outcome.has_value());
    EXPECT_FALSE(sent.outcome->response.has_value());
    EXPECT_EQ(sent.outcome->failure.find("connect"), std::string::npos) << sent.outcome->failure;
  }
}

}  // namespace
}  // namespace velmork
