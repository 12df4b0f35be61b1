#include "host/browser/browser_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <list>
#include <random>
#include <set>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/log.hpp"
#include "core/view_protocol.hpp"
#include "host/bridge.hpp"

namespace velmork {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string randomToken() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string token;
  for (unsigned char b : bytes) token.push_back(alphabet[b % 62]);
  return token;
}

namespace {

constexpr std::string_view cookieName = "velmork_token";
// A peer that has not shown the token gets little time to do so; the page's own idle
// connections stay open longer between its requests.
constexpr auto anonymousTimeout = std::chrono::seconds(10);
constexpr auto pageIdleTimeout = std::chrono::seconds(60);
constexpr auto firstAcceptBackoff = std::chrono::milliseconds(50);
constexpr auto lastAcceptBackoff = std::chrono::milliseconds(2000);

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of `name` in a query string or a cookie header, split by `separator`.
std::optional<std::string_view> valueOf(std::string_view text, std::string_view name, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    std::string_view part = text.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string randomHostLabel() {
  static constexpr char hex[] = "0123456789abcdef";
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string label;
  for (unsigned char b : bytes) {
    label.push_back(hex[b >> 4]);
    label.push_back(hex[b & 0xf]);
  }
  return label;
}

using Request = http::request<http::empty_body>;

}  // namespace

// One accepted TCP connection, as the server's connection cap sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the socket at once; pending work ends with an error and lets the object go.
  virtual void shut() = 0;
  // Whether the peer has shown the token: those without it make room for newcomers first.
  bool trusted = false;
  // Waiting for its next request (a kept-alive page connection, or a peer that said nothing yet):
  // at the cap, the oldest of these goes when no peer without the token is left.
  bool idle = false;
  std::list<Connection*>::iterator place;
  bool registered = false;
};

class Session;
class SocketSession;

struct BrowserServer::Impl {
  const ResourceServer& resources;
  Bridge& bridge;
  BrowserServerOptions options;
  std::string hostName = randomHostLabel() + ".localhost";
  // Sessions leave this list when they go, also while the context below destroys the work
  // still pending at the end: so it is declared before the context and outlives it.
  std::list<Connection*> connections;  // oldest first
  std::atomic<std::size_t> acceptFailures{0};
  std::atomic<std::size_t> connectionCount{0};
  std::atomic<std::size_t> droppedSockets{0};
  std::atomic<std::size_t> idleConnections{0};
  asio::io_context context{1};
  // Page sockets hold streams of the context: they go first.
  std::set<std::shared_ptr<SocketSession>> sockets;
  tcp::acceptor acceptor{context};
  asio::steady_timer acceptRetry{context};
  std::optional<asio::signal_set> endSignals;  // with options.endOnSignals, from listen() on
  std::chrono::milliseconds acceptBackoff{0};
  std::uint16_t port = 0;
  bool refusingConnections = false;
  std::size_t visiblePages = 0;
  std::function<void(bool)> visibilityHandler;
  bool stopped = false;

  Impl(const ResourceServer& r, Bridge& b, BrowserServerOptions o) : resources(r), bridge(b), options(std::move(o)) {}

  void accept();
  void admit(tcp::socket socket);
  void enlist(Connection& connection) {
    connection.place = connections.insert(connections.end(), &connection);
    connection.registered = true;
    connectionCount = connections.size();
  }
  void release(Connection& connection) {
    if (!connection.registered) return;
    connections.erase(connection.place);
    connection.registered = false;
    connectionCount = connections.size();
  }
  // Makes room for one more connection: the oldest one that has not shown the token goes, else
  // the oldest idle one of any kind (a browser keeps many idle connections with the token, and
  // reopens one when it needs it). Page sockets are never idle.
  bool makeRoom() {
    if (connections.size() < options.maxConnections) return true;
    const auto pick = [this](auto&& fits) -> Connection* {
      for (Connection* connection : connections) {
        if (fits(*connection)) return connection;
      }
      return nullptr;
    };
    Connection* leaving = pick([](const Connection& c) { return !c.trusted; });
    if (!leaving) leaving = pick([](const Connection& c) { return c.idle; });
    if (!leaving) return false;
    release(*leaving);
    leaving->shut();
    return true;
  }

  std::string authority() const { return hostName + ":" + std::to_string(port); }
  bool ownHost(std::string_view host) const { return host == authority(); }
  // The loopback names only forward to the per-run name (see `forward`).
  bool loopbackHost(std::string_view host) const {
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }
  bool allowedOrigin(std::string_view origin) const { return origin == "http://" + authority(); }
  // The token from the address or the cookie; whether it came from the address.
  std::optional<bool> tokenCheck(const Request& request) const {
    const std::string_view target = request.target();
    if (const auto q = target.find('?'); q != std::string_view::npos) {
      auto query = target.substr(q + 1);
      query = query.substr(0, query.find('#'));
      if (const auto value = valueOf(query, "token", '&'); value && sameText(*value, options.token)) return true;
    }
    const auto cookie = request.find(http::field::cookie);
    if (cookie != request.end()) {
      if (const auto value = valueOf(cookie->value(), cookieName, ';'); value && sameText(*value, options.token))
        return false;
    }
    return std::nullopt;
  }
  void setVisible(bool& flag, bool visible) {
    if (flag == visible) return;
    flag = visible;
    const std::size_t before = visiblePages;
    visiblePages += visible ? 1 : static_cast<std::size_t>(-1);
    if ((before == 0) != (visiblePages == 0) && visibilityHandler) visibilityHandler(visiblePages > 0);
  }
};

class SocketSession : public Connection, public std::enable_shared_from_this<SocketSession> {
 public:
  SocketSession(tcp::socket socket, BrowserServer::Impl& server) : ws_(std::move(socket)), server_(server) {
    trusted = true;  // only a request with the token becomes a page socket
    // Views and chart operations are small messages the page answers: left to Nagle's algorithm,
    // one would wait for the acknowledgement of the one before it (up to 40 ms on Linux).
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    server_.enlist(*this);
  }
  ~SocketSession() override { server_.release(*this); }

  void start(Request request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(4 * 1024 * 1024);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->server_.sockets.insert(self);
      self->read();
    });
  }

  void send(std::shared_ptr<const std::string> text) {
    if (closed_) return;
    queuedBytes_ += text->size();
    if (queuedBytes_ > server_.options.maxQueuedBytes) {
      ++server_.droppedSockets;
      log::warn("browser backend: a page stopped taking what it is sent (" + std::to_string(queuedBytes_) +
                " bytes waiting); its socket is closed");
      return shut();
    }
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }

  void shut() override {
    close();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  bool visible = false;

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->server_.bridge.receive(
          text, [self](const std::string& answer) { self->send(std::make_shared<const std::string>(answer)); },
          [self](std::string_view event, const Json& payload) {
            if (event != view_events::visibility) return;
            const Json& visible = field(payload, "visible");
            if (visible.is_boolean()) self->server_.setVisible(self->visible, visible.get<bool>());
          });
      self->read();
    });
  }
  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      self->queuedBytes_ -= self->queue_.front()->size();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }
  void close() {
    if (closed_) return;
    closed_ = true;
    server_.release(*this);
    auto self = shared_from_this();
    if (server_.sockets.erase(self) > 0) server_.setVisible(visible, false);
    queue_.clear();
    queuedBytes_ = 0;
  }

  websocket::stream<beast::tcp_stream> ws_;
  BrowserServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  bool closed_ = false;
};

class Session : public Connection, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, BrowserServer::Impl& server) : stream_(std::move(socket)), server_(server) {
    server_.enlist(*this);
  }
  ~Session() override {
    markIdle(false);
    server_.release(*this);
  }
  void start() { read(); }

  void shut() override {
    closed_ = true;
    stream_.close();
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.maxHeaderBytes));
    // The body is never read, so its announced size may be anything: the answer (a refusal)
    // comes from the headers and the connection ends after it.
    parser_->body_limit(boost::none);
    stream_.expires_after(trusted ? pageIdleTimeout : anonymousTimeout);
    markIdle(true);
    // Only the request line and headers: the token is checked before anything else is read.
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->markIdle(false);
      if (ec || self->closed_) return;
      self->handle(self->parser_->release());
    });
  }

  void markIdle(bool now) {
    if (idle == now) return;
    idle = now;
    if (now) ++server_.idleConnections;
    else --server_.idleConnections;
  }

  void refuse(const Request& request, http::status status, std::string_view why) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::content_type, "text/plain");
    response->set(http::field::cache_control, "no-store");
    response->body() = std::string(why);
    response->keep_alive(false);
    response->prepare_payload();
    send(response);
  }

  // An address with the token under a plain loopback name goes on to the run's own host name,
  // before any cookie is set.
  void forward(const Request& request) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::see_other, request.version());
    response->set(http::field::location, "http://" + server_.authority() + std::string(request.target()));
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(false);
    response->prepare_payload();
    send(response);
  }

  void handle(Request request) {
    // Two Host headers name two hosts; which one a proxy or a cache in between believed is
    // anyone's guess (RFC 7230, 5.4).
    if (request.count(http::field::host) > 1) {
      return refuse(request, http::status::bad_request, "bad request: more than one Host header");
    }
    const auto hostField = request.find(http::field::host);
    const std::string_view host = hostField == request.end() ? std::string_view() : std::string_view(hostField->value());
    const auto token = server_.tokenCheck(request);
    const bool bodyFollows = !parser_->is_done();
    const bool readOnly = request.method() == http::verb::get || request.method() == http::verb::head;
    if (server_.loopbackHost(host) && token && *token && readOnly && !bodyFollows &&
        !websocket::is_upgrade(request)) {
      return forward(request);
    }
    if (!server_.ownHost(host)) return refuse(request, http::status::forbidden, "forbidden: unknown host");
    std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find_first_of("?#"));

    if (websocket::is_upgrade(request)) {
      const auto origin = request.find(http::field::origin);
      if (!token || origin == request.end() || !server_.allowedOrigin(origin->value()) || path != "/bridge" ||
          bodyFollows) {
        return refuse(request, http::status::forbidden, "forbidden");
      }
      auto socket = std::make_shared<SocketSession>(stream_.release_socket(), server_);
      closed_ = true;
      server_.release(*this);
      socket->start(std::move(request));
      return;
    }
    if (!token) return refuse(request, http::status::forbidden, "forbidden: this console needs the address it printed");
    trusted = true;
    if (!readOnly) return refuse(request, http::status::method_not_allowed, "method not allowed");
    // Nothing served here takes a body; the connection ends rather than read one.
    if (bodyFollows) return refuse(request, http::status::payload_too_large, "a request body is not accepted");

    const auto served = server_.resources.serve(target);
    if (const auto* error = std::get_if<ServeError>(&served)) {
      return refuse(request, http::status::not_found, error->message);
    }
    const auto& resource = std::get<ServedResource>(served);
    auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, request.version());
    response->set(http::field::content_type, resource.contentType);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    if (resource.contentSecurityPolicy) response->set("Content-Security-Policy", *resource.contentSecurityPolicy);
    if (*token) {
      // No Domain attribute: the cookie stays with the run's own host name.
      response->set(http::field::set_cookie, std::string(cookieName) + "=" + server_.options.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
    }
    if (request.method() == http::verb::get) response->body() = resource.body;
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    if (request.method() == http::verb::head) response->content_length(resource.body.size());
    send(response);
  }

  void send(const std::shared_ptr<http::response<http::string_body>>& response) {
    stream_.expires_after(trusted ? pageIdleTimeout : anonymousTimeout);
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
      if (ec || !response->keep_alive() || self->closed_) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  beast::tcp_stream stream_;
  BrowserServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool closed_ = false;
};

void BrowserServer::Impl::admit(tcp::socket socket) {
  if (!makeRoom()) {
    // Every connection is the page's own: the newcomer waits for none of them.
    if (!refusingConnections) {
      log::warn("browser backend: " + std::to_string(connections.size()) +
                " connections are open; further ones are closed until some end");
    }
    refusingConnections = true;
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  refusingConnections = false;
  std::make_shared<Session>(std::move(socket), *this)->start();
}

void BrowserServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopped || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, for one: retrying at once would spin, so wait, longer each time.
      ++acceptFailures;
      if (acceptBackoff.count() == 0) {
        log::warn("browser backend: a connection cannot be accepted (" + ec.message() + "); trying again shortly");
      }
      acceptBackoff = acceptBackoff.count() == 0 ? firstAcceptBackoff : std::min(acceptBackoff * 2, lastAcceptBackoff);
      acceptRetry.expires_after(acceptBackoff);
      acceptRetry.async_wait([this](beast::error_code waitError) {
        if (!waitError && !stopped) accept();
      });
      return;
    }
    acceptBackoff = std::chrono::milliseconds(0);
    admit(std::move(socket));
    accept();
  });
}

BrowserServer::BrowserServer(const ResourceServer& resources, Bridge& bridge, BrowserServerOptions options)
    : impl_(std::make_unique<Impl>(resources, bridge, std::move(options))) {
  if (impl_->options.token.empty()) impl_->options.token = randomToken();
  // A refused request's address may carry the token; the log must not.
  log::setSecret("browser backend token", impl_->options.token);
  bridge.setPageSink([impl = impl_.get()](const std::string& text) {
    auto shared = std::make_shared<const std::string>(text);
    // A send may drop a socket that stopped reading, which takes it out of the set.
    const auto sockets = impl->sockets;
    for (const auto& socket : sockets) socket->send(shared);
  });
  // Each page's visibility is read from its own socket's messages; no listener needs it.
  bridge.keepFromPages(std::string(view_events::visibility));
}

BrowserServer::~BrowserServer() {
  impl_->bridge.setPageSink({});
}

std::optional<std::string> BrowserServer::listen() {
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + ": " + ec.message();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  // Watched from here on: the address is printed before run() starts.
  if (impl_->options.endOnSignals) {
    impl_->endSignals.emplace(impl_->context, SIGTERM, SIGINT, SIGHUP);
    impl_->endSignals->async_wait([this](const beast::error_code& error, int) {
      if (error) return;
      log::info("browser server: ended by a signal");
      stop();
    });
  }
  return std::nullopt;
}

std::uint16_t BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::token() const { return impl_->options.token; }
const std::string& BrowserServer::hostName() const { return impl_->hostName; }
std::string BrowserServer::url() const { return "http://" + impl_->authority() + "/?token=" + impl_->options.token; }

BrowserServer::Counts BrowserServer::counts() const {
  return {impl_->acceptFailures.load(), impl_->connectionCount.load(), impl_->droppedSockets.load(),
          impl_->idleConnections.load()};
}

void BrowserServer::run() {
  auto guard = asio::make_work_guard(impl_->context);
  impl_->context.run();
}

void BrowserServer::stop() {
  asio::post(impl_->context, [impl = impl_.get()] {
    impl->stopped = true;
    beast::error_code ignored;
    impl->acceptRetry.cancel();
    impl->acceptor.close(ignored);
    impl->context.stop();
  });
}

void BrowserServer::post(std::function<void()> task) { asio::post(impl_->context, std::move(task)); }

asio::io_context& BrowserServer::context() { return impl_->context; }

void BrowserServer::onVisibility(std::function<void(bool)> handler) { impl_->visibilityHandler = std::move(handler); }

}  // namespace velmork
