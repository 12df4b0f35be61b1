#include "host/browser/browser_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <random>
#include <set>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/log.hpp"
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

}  // namespace

class Session;
class SocketSession;

struct BrowserServer::Impl {
  const ResourceServer& resources;
  Bridge& bridge;
  BrowserServerOptions options;
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  std::uint16_t port = 0;
  std::set<std::shared_ptr<SocketSession>> sockets;
  SocketSession* receiving = nullptr;  // the socket whose message the bridge is handling
  std::size_t visiblePages = 0;
  std::function<void(bool)> visibilityHandler;
  bool stopped = false;

  Impl(const ResourceServer& r, Bridge& b, BrowserServerOptions o) : resources(r), bridge(b), options(std::move(o)) {}

  void accept();
  bool allowedHost(std::string_view host) const {
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }
  bool allowedOrigin(std::string_view origin) const {
    const std::string p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }
  // The token from the address or the cookie; whether it came from the address.
  std::optional<bool> tokenCheck(const http::request<http::string_body>& request) const {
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

class SocketSession : public std::enable_shared_from_this<SocketSession> {
 public:
  SocketSession(tcp::socket socket, BrowserServer::Impl& server) : ws_(std::move(socket)), server_(server) {}

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(4 * 1024 * 1024);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_.sockets.insert(self);
      self->read();
    });
  }

  void send(std::shared_ptr<const std::string> text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }

  bool visible = false;

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->server_.receiving = self.get();
      self->server_.bridge.receive(text, [self](const std::string& answer) {
        self->send(std::make_shared<const std::string>(answer));
      });
      self->server_.receiving = nullptr;
      self->read();
    });
  }
  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }
  void close() {
    auto self = shared_from_this();
    if (server_.sockets.erase(self) > 0) server_.setVisible(visible, false);
    queue_.clear();
  }

  websocket::stream<beast::tcp_stream> ws_;
  BrowserServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, BrowserServer::Impl& server) : stream_(std::move(socket)), server_(server) {}
  void start() { read(); }

 private:
  void read() {
    request_ = {};
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->handle();
    });
  }

  void refuse(http::status status, std::string_view why) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, "text/plain");
    response->set(http::field::cache_control, "no-store");
    response->body() = std::string(why);
    response->keep_alive(false);
    response->prepare_payload();
    send(response);
  }

  void handle() {
    const auto hostField = request_.find(http::field::host);
    if (hostField == request_.end() || !server_.allowedHost(hostField->value())) {
      return refuse(http::status::forbidden, "forbidden: unknown host");
    }
    const auto token = server_.tokenCheck(request_);
    std::string_view target = request_.target();
    const std::string_view path = target.substr(0, target.find_first_of("?#"));

    if (websocket::is_upgrade(request_)) {
      const auto origin = request_.find(http::field::origin);
      if (!token || origin == request_.end() || !server_.allowedOrigin(origin->value()) || path != "/bridge") {
        return refuse(http::status::forbidden, "forbidden");
      }
      std::make_shared<SocketSession>(stream_.release_socket(), server_)->start(std::move(request_));
      return;
    }
    if (!token) return refuse(http::status::forbidden, "forbidden: this console needs the address it printed");
    if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
      return refuse(http::status::method_not_allowed, "method not allowed");
    }

    const auto served = server_.resources.serve(target);
    if (const auto* error = std::get_if<ServeError>(&served)) return refuse(http::status::not_found, error->message);
    const auto& resource = std::get<ServedResource>(served);
    auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, request_.version());
    response->set(http::field::content_type, resource.contentType);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    if (resource.contentSecurityPolicy) response->set("Content-Security-Policy", *resource.contentSecurityPolicy);
    if (*token) {
      response->set(http::field::set_cookie, std::string(cookieName) + "=" + server_.options.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
    }
    if (request_.method() == http::verb::get) response->body() = resource.body;
    response->keep_alive(request_.keep_alive());
    response->prepare_payload();
    if (request_.method() == http::verb::head) response->content_length(resource.body.size());
    send(response);
  }

  void send(const std::shared_ptr<http::response<http::string_body>>& response) {
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
      if (ec || !response->keep_alive()) {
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
  http::request<http::string_body> request_;
};

void BrowserServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!stopped && acceptor.is_open()) accept();
      return;
    }
    std::make_shared<Session>(std::move(socket), *this)->start();
    accept();
  });
}

BrowserServer::BrowserServer(const ResourceServer& resources, Bridge& bridge, BrowserServerOptions options)
    : impl_(std::make_unique<Impl>(resources, bridge, std::move(options))) {
  if (impl_->options.token.empty()) impl_->options.token = randomToken();
  bridge.setPageSink([impl = impl_.get()](const std::string& text) {
    auto shared = std::make_shared<const std::string>(text);
    for (const auto& socket : impl->sockets) socket->send(shared);
  });
  bridge.listen("page:visibility", [impl = impl_.get()](const Json& event) {
    if (!impl->receiving) return;
    const Json& visible = field(field(event, "payload"), "visible");
    if (visible.is_boolean()) impl->setVisible(impl->receiving->visible, visible.get<bool>());
  });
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
  return std::nullopt;
}

std::uint16_t BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::token() const { return impl_->options.token; }
std::string BrowserServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->options.token;
}

void BrowserServer::run() {
  auto guard = asio::make_work_guard(impl_->context);
  impl_->context.run();
}

void BrowserServer::stop() {
  asio::post(impl_->context, [impl = impl_.get()] {
    impl->stopped = true;
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->context.stop();
  });
}

void BrowserServer::post(std::function<void()> task) { asio::post(impl_->context, std::move(task)); }

void BrowserServer::onVisibility(std::function<void(bool)> handler) { impl_->visibilityHandler = std::move(handler); }

}  // namespace velmork
