// The browser backend on loopback: the token guards pages and the bridge, the bridge socket
// must come from the server's own origin, and a page that may connect reaches the bridge.
// Peers without the token, and pages that stop reading, cost the server a bounded amount.
#include "host/browser/browser_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/asio_loop.hpp"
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
  explicit BrowserBackend(BrowserServerOptions options = {}) : server{resources, bridge, options} {
    previous = log::setSink([](log::Level, std::string_view) {});
    EXPECT_FALSE(server.listen().has_value());
    thread = std::thread([this] { server.run(); });
  }
  ~BrowserBackend() override {
    stopServer();
    log::setSink(previous);
  }
  void stopServer() {
    if (!thread.joinable()) return;
    server.stop();
    thread.join();
  }

  http::response<http::string_body> get(const std::string& target, const std::string& cookie = "",
                                        const std::string& host = "") {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    http::request<http::string_body> request(http::verb::get, target, 11);
    request.set(http::field::host, host.empty() ? authority() : host);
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
    ws.handshake(authority(), target, ec);
    return ec;
  }

  std::string authority() const { return server.hostName() + ":" + std::to_string(server.port()); }
  std::string origin() const { return "http://" + authority(); }
  std::string loopback() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // Waits up to 5 s for `done` (the server works on its own thread).
  template <typename Done>
  static bool eventually(Done done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  std::string cookie() const { return "velmork_token=" + server.token(); }

  log::Sink previous;
  ResourceServer resources{builtInResources()};
  Bridge bridge{"0.3.3"};
  BrowserServer server;
  std::thread thread;
};

TEST_F(BrowserBackend, ListensOnLoopbackWithARandomToken) {
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.token().size(), 32u);
  EXPECT_THAT(server.hostName(), ::testing::MatchesRegex("[0-9a-f]{16}\\.localhost"));
  EXPECT_EQ(server.url(), "http://" + authority() + "/?token=" + server.token());
  EXPECT_NE(randomToken(), randomToken());
}

TEST_F(BrowserBackend, RequestsWithoutTheTokenAreRefused) {
  EXPECT_EQ(get("/").result(), http::status::forbidden);
  EXPECT_EQ(get("/?token=wrong").result(), http::status::forbidden);
  EXPECT_EQ(get("/static/logo.png").result(), http::status::forbidden);
  EXPECT_EQ(get("/", "velmork_token=wrong").result(), http::status::forbidden);
}

// A token of the right length that differs anywhere (first, middle or last character) opens
// nothing: a check that compared only lengths or a prefix would let these in.
TEST_F(BrowserBackend, ATokenOfTheRightLengthButWrongIsRefused) {
  const std::string token = server.token();
  for (const std::size_t at : {std::size_t{0}, token.size() / 2, token.size() - 1}) {
    std::string wrong = token;
    wrong[at] = wrong[at] == 'a' ? 'b' : 'a';
    ASSERT_EQ(wrong.size(), token.size());
    EXPECT_EQ(get("/?token=" + wrong).result(), http::status::forbidden) << at;
    EXPECT_EQ(get("/", "velmork_token=" + wrong).result(), http::status::forbidden) << at;
    EXPECT_EQ(get("/static/logo.png", "velmork_token=" + wrong).result(), http::status::forbidden) << at;
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    EXPECT_TRUE(openBridge(ws, "/bridge", origin(), "velmork_token=" + wrong)) << at;
    asio::io_context io2;
    websocket::stream<tcp::socket> ws2(io2);
    EXPECT_TRUE(openBridge(ws2, "/bridge?token=" + wrong, origin(), "")) << at;
  }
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
  for (const std::string& host : {std::string("evil.example:80"), "0123456789abcdef.localhost:" +
                                     std::to_string(server.port()), server.hostName() + ":1"}) {
    EXPECT_EQ(get("/?token=" + server.token(), "", host).result(), http::status::forbidden) << host;
  }
}

// Cookies ignore ports: one set for 127.0.0.1 would reach every local service. The plain
// loopback names only send the printed address on to the run's own name, and set nothing.
TEST_F(BrowserBackend, LoopbackNamesForwardToTheRunsOwnHostWithoutACookie) {
  for (const std::string& host : {loopback(), "localhost:" + std::to_string(server.port())}) {
    const auto forwarded = get("/?token=" + server.token(), "", host);
    EXPECT_EQ(forwarded.result(), http::status::see_other) << host;
    EXPECT_EQ(forwarded[http::field::location], server.url());
    EXPECT_EQ(forwarded.count(http::field::set_cookie), 0u);
    EXPECT_EQ(get("/static/logo.png", cookie(), host).result(), http::status::forbidden) << host;
    EXPECT_EQ(get("/", "", host).result(), http::status::forbidden) << host;
  }
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(http::field::origin, "http://" + loopback());
    request.set(http::field::cookie, cookie());
  }));
  beast::error_code ec;
  ws.handshake(loopback(), "/bridge?token=" + server.token(), ec);
  EXPECT_TRUE(ec);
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
      // The event is the host's alone (no page hears it back); a command's reply, which comes
      // after it, says it was taken.
      ws.write(asio::buffer(std::string(R"({"kind":"invoke","id":1,"cmd":"plugin:app|version","args":{}})")));
      beast::flat_buffer buffer;
      ws.read(buffer);
      EXPECT_NE(beast::buffers_to_string(buffer.data()).find(R"("kind":"reply")"), std::string::npos);
    };
    emit(true);
    emit(false);
    emit(true);
    ws.close(websocket::close_code::normal);
  }
  for (int i = 0; i < 100 && changes.size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));  // a page that goes away hides
}

// The program runs the console's loop on the server's context: a page's message, the console's
// work on it and the answer to the page stay on the server's one thread, the loop's timers run
// there too, and stopping the server ends both.
TEST_F(BrowserBackend, AConsoleLoopOnTheServersContextSharesItsThread) {
  std::atomic<std::thread::id> pageThread{}, consoleThread{}, timerThread{};
  {
    AsioLoop console(server.context());
    bridge.listen("console:action", [&](const Json&) {
      pageThread = std::this_thread::get_id();
      console.post([&] {
        consoleThread = std::this_thread::get_id();
        bridge.emit("console:view", Json{{"answer", 42}});
      });
    });
    std::atomic<bool> fired{false};
    server.post([&] {
      console.timeout(5, [&] {
        timerThread = std::this_thread::get_id();
        fired = true;
      });
    });

    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ASSERT_FALSE(openBridge(ws, "/bridge", origin(), cookie()));
    ws.write(asio::buffer(std::string(R"({"kind":"emit","event":"console:action","payload":{}})")));
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      ws.read(buffer);
      if (beast::buffers_to_string(buffer.data()).find(R"("answer":42)") != std::string::npos) break;
    }
    ASSERT_TRUE(eventually([&] { return fired.load(); }));
    stopServer();  // the loop goes before the context it runs on
  }
  EXPECT_NE(consoleThread.load(), std::this_thread::get_id());
  EXPECT_EQ(consoleThread.load(), pageThread.load());
  EXPECT_EQ(timerThread.load(), pageThread.load());
}

// Sends `head` as it stands and reads what comes back until the server closes (at most 5 s).
std::string exchangeRaw(std::uint16_t port, const std::string& head) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  beast::error_code ec;
  asio::write(socket, asio::buffer(head), ec);
  timeval timeout{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  char chunk[4096];
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec) break;
    reply.append(chunk, n);
  }
  return reply;
}

TEST_F(BrowserBackend, TheTokenIsCheckedBeforeAnyBodyAndNoBodyIsRead) {
  struct Case {
    std::string head;
    std::string status;
  };
  const std::string host = "Host: " + authority() + "\r\n";
  const std::string withToken = "Cookie: " + cookie() + "\r\n";
  const Case cases[] = {
      // A gigabyte announced without the token: refused at once, from the headers alone.
      {"POST /bridge HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\n", "403"},
      {"PUT / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "403"},
      {"POST / HTTP/1.1\r\n" + host + withToken + "Content-Length: 1000000000\r\n\r\n", "405"},
      {"GET / HTTP/1.1\r\n" + host + withToken + "Content-Length: 1000000000\r\n\r\n", "413"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const std::string reply = exchangeRaw(server.port(), c.head);
    EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 " + c.status)) << c.head;
    // The server closed the connection instead of waiting for the body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << c.head;
  }
}

// Two Host headers name two hosts, whichever comes first: the request is malformed.
TEST_F(BrowserBackend, TwoHostHeadersAreABadRequest) {
  const std::string withToken = "Cookie: " + cookie() + "\r\n";
  for (const std::string& second : {std::string("evil.example:80"), authority()}) {
    const std::string head =
        "GET / HTTP/1.1\r\nHost: " + authority() + "\r\nHost: " + second + "\r\n" + withToken + "\r\n";
    EXPECT_THAT(exchangeRaw(server.port(), head), ::testing::StartsWith("HTTP/1.1 400")) << second;
  }
  EXPECT_EQ(get("/?token=" + server.token()).result(), http::status::ok);
}

TEST_F(BrowserBackend, OversizedHeadersEndTheConnectionWithoutAnAnswer) {
  const std::string head = "GET / HTTP/1.1\r\nHost: " + authority() + "\r\nX-Filler: " + std::string(64 * 1024, 'a') +
                           "\r\n\r\n";
  EXPECT_EQ(exchangeRaw(server.port(), head), "");
  EXPECT_EQ(get("/?token=" + server.token()).result(), http::status::ok);  // the page is still served
}

class SmallBrowserBackend : public BrowserBackend {
 protected:
  SmallBrowserBackend() : BrowserBackend(BrowserServerOptions{0, "", 4, 16 * 1024, 1024 * 1024}) {}
};

TEST_F(SmallBrowserBackend, IdlePeersWithoutTheTokenMakeRoomForThePage) {
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 6; ++i) {
    idle.emplace_back(io).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  }
  ASSERT_TRUE(eventually([&] { return server.counts().connections == 4; }));
  EXPECT_EQ(get("/?token=" + server.token()).result(), http::status::ok);
  EXPECT_LE(server.counts().connections, 4u);
  // The oldest idle peers were the ones closed.
  char byte;
  beast::error_code ec;
  idle[0].read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// A browser keeps idle connections open after its requests, each with the token: at the cap
// the oldest idle one goes, so the page is still served.
TEST_F(SmallBrowserBackend, IdleConnectionsWithTheTokenMakeRoomForThePageToo) {
  asio::io_context io;
  std::vector<beast::tcp_stream> kept;
  for (int i = 0; i < 4; ++i) {
    auto& stream = kept.emplace_back(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    http::request<http::string_body> request(http::verb::get, "/static/logo.png", 11);
    request.set(http::field::host, authority());
    request.set(http::field::cookie, cookie());
    request.keep_alive(true);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    ASSERT_EQ(response.result(), http::status::ok);
    ASSERT_TRUE(response.keep_alive());
  }
  // Each has been answered and waits for its next request.
  ASSERT_TRUE(eventually([&] { return server.counts().idleConnections == 4; }));
  EXPECT_EQ(get("/?token=" + server.token()).result(), http::status::ok);
  EXPECT_LE(server.counts().connections, 4u);
  char byte;
  beast::error_code ec;
  kept[0].socket().read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// A live page socket is not idle: at the cap with nothing else to close, a newcomer is closed
// and the socket stays.
TEST_F(SmallBrowserBackend, PageSocketsAreNotClosedToMakeRoom) {
  asio::io_context io;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> sockets;
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(std::make_unique<websocket::stream<tcp::socket>>(io));
    ASSERT_FALSE(openBridge(*sockets.back(), "/bridge", origin(), cookie()));
  }
  ASSERT_TRUE(eventually([&] { return server.counts().connections == 4; }));
  tcp::socket late(io);
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  char byte;
  beast::error_code ec;
  late.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(server.counts().connections, 4u);
}

TEST_F(SmallBrowserBackend, APageThatStopsReadingIsDroppedOnceItsQueuePassesTheBound) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(openBridge(ws, "/bridge", origin(), cookie()));
  ASSERT_TRUE(eventually([&] { return server.counts().connections == 1; }));
  // 64 MiB in 256 KiB events, never read: the kernel's buffers take a few, the queue the rest.
  const std::string event = R"({"kind":"emit","event":"console:view","payload":")" + std::string(256 * 1024, 'x') + "\"}";
  for (int i = 0; i < 256; ++i) server.post([this, event] { bridge.emitText(event); });
  ASSERT_TRUE(eventually([&] { return server.counts().droppedSockets == 1; }));
  EXPECT_TRUE(eventually([&] { return server.counts().connections == 0; }));
  // What the page can still read ends with the connection, well before all 64 MiB.
  std::size_t received = 0;
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (!ec) {
    ws.read(buffer, ec);
    received += buffer.size();
    buffer.consume(buffer.size());
  }
  EXPECT_LT(received, 32u * 1024 * 1024);
}

// Run out of descriptors: the accept loop waits on a timer instead of spinning, and takes the
// waiting page as soon as descriptors are free again.
TEST_F(BrowserBackend, AcceptErrorsBackOffAndTheServerRecovers) {
  asio::io_context io;
  tcp::socket client(io);
  client.open(tcp::v4());
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  const int next = ::dup(0);
  ASSERT_GE(next, 0);
  ::close(next);
  rlimit tight = original;
  tight.rlim_cur = static_cast<rlim_t>(next);  // no new descriptor from here on
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  beast::error_code ec;
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()), ec);
  const bool failing = eventually([&] { return server.counts().acceptFailures > 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t failures = server.counts().acceptFailures;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(failing);
  EXPECT_LT(failures, 20u);  // a spinning loop fails thousands of times in half a second

  http::request<http::string_body> request(http::verb::get, "/?token=" + server.token(), 11);
  request.set(http::field::host, authority());
  http::write(client, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(client, buffer, response);
  EXPECT_EQ(response.result(), http::status::ok);
}

}  // namespace
}  // namespace velmork
