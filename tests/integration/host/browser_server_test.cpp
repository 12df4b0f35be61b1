// The browser backend on loopback: the token guards pages and the bridge, the bridge socket
// must come from the server's own origin, and a page that may connect reaches the bridge.
#include "host/browser/browser_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/log.hpp"

namespace velmork {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;

class BrowserBackend : public ::testing::Test {
 protected:
  BrowserBackend() {
    previous = log::setSink([](log::Level, std::string_view) {});
    EXPECT_FALSE(server.listen().has_value());
    thread = std::thread([this] { server.run(); });
  }
  ~BrowserBackend() override {
    server.stop();
    thread.join();
    log::setSink(previous);
  }

  http::response<http::string_body> get(const std::string& target, const std::string& cookie = "",
                                        const std::string& host = "") {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    http::request<http::string_body> request(http::verb::get, target, 11);
    request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(server.port()) : host);
    if (!cookie.empty()) request.set(http::field::cookie, cookie);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

  // Opens the bridge socket; the error when the server refuses the upgrade.
  beast::error_code openBridge(websocket::stream<tcp::socket>& ws, const std::string& target, const std::string& origin,
                               const std::string& cookie) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      if (!origin.empty()) request.set(http::field::origin, origin);
      if (!cookie.empty()) request.set(http::field::cookie, cookie);
    }));
    beast::error_code ec;
    ws.handshake("127.0.0.1:" + std::to_string(server.port()), target, ec);
    return ec;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  std::string cookie() const { return "velmork_token=" + server.token(); }

  log::Sink previous;
  ResourceServer resources{builtInResources()};
  Bridge bridge{"0.3.3"};
  BrowserServer server{resources, bridge, BrowserServerOptions{0, ""}};
  std::thread thread;
};

TEST_F(BrowserBackend, ListensOnLoopbackWithARandomToken) {
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.token().size(), 32u);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/?token=" + server.token());
  EXPECT_NE(randomToken(), randomToken());
}

TEST_F(BrowserBackend, RequestsWithoutTheTokenAreRefused) {
  EXPECT_EQ(get("/").result(), http::status::forbidden);
  EXPECT_EQ(get("/?token=wrong").result(), http::status::forbidden);
  EXPECT_EQ(get("/static/logo.png").result(), http::status::forbidden);
  EXPECT_EQ(get("/", "velmork_token=wrong").result(), http::status::forbidden);
}

TEST_F(BrowserBackend, TheTokenOpensThePageAndSetsTheCookie) {
  const auto page = get("/?token=" + server.token());
  ASSERT_EQ(page.result(), http::status::ok);
  EXPECT_THAT(std::string(page[http::field::content_type]), HasSubstr("text/html"));
  EXPECT_THAT(std::string(page["Content-Security-Policy"]), HasSubstr("script-src 'unsafe-eval' 'self' 'sha256-"));
  EXPECT_THAT(std::string(page[http::field::set_cookie]), HasSubstr(cookie()));
  EXPECT_THAT(std::string(page[http::field::set_cookie]), HasSubstr("HttpOnly"));
  const auto logo = get("/static/logo.png?v=2", cookie());
  EXPECT_EQ(logo.result(), http::status::ok);
  EXPECT_EQ(logo[http::field::content_type], "image/png");
}

TEST_F(BrowserBackend, AForeignHostIsRefused) {
  EXPECT_EQ(get("/?token=" + server.token(), "", "evil.example:80").result(), http::status::forbidden);
}

TEST_F(BrowserBackend, BridgeSocketWithoutTheTokenIsRefused) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  EXPECT_TRUE(openBridge(ws, "/bridge", origin(), ""));
}

TEST_F(BrowserBackend, BridgeSocketFromAForeignOriginIsRefused) {
  for (const std::string foreign : {"http://evil.example", "http://127.0.0.1:1", "null", ""}) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    EXPECT_TRUE(openBridge(ws, "/bridge", foreign, cookie())) << foreign;
  }
}

TEST_F(BrowserBackend, BridgeSocketFromThePageReachesTheBridge) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(openBridge(ws, "/bridge", origin(), cookie()));
  ws.write(asio::buffer(std::string(R"({"kind":"invoke","id":1,"cmd":"greet","args":{"name":"Ann"}})")));
  beast::flat_buffer buffer;
  ws.read(buffer);
  const auto reply = parseJson(beast::buffers_to_string(buffer.data()));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_THAT((*reply)["result"].get<std::string>(), HasSubstr("Ann"));
}

TEST_F(BrowserBackend, PageVisibilityDrivesShowAndHide) {
  std::vector<bool> changes;
  server.onVisibility([&](bool visible) { changes.push_back(visible); });
  {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ASSERT_FALSE(openBridge(ws, "/bridge", origin(), cookie()));
    auto emit = [&](bool visible) {
      ws.write(asio::buffer(std::string(R"({"kind":"emit","event":"page:visibility","payload":{"visible":)") +
                            (visible ? "true" : "false") + "}}"));
      beast::flat_buffer buffer;
      ws.read(buffer);  // the event comes back to every page, this one included
    };
    emit(true);
    emit(false);
    emit(true);
    ws.close(websocket::close_code::normal);
  }
  for (int i = 0; i < 100 && changes.size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));  // a page that goes away hides
}

}  // namespace
}  // namespace velmork
