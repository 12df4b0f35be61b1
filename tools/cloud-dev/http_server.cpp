/*
 * Runs a loopback HTTP listener on one io_context. The acceptor hands each new socket to a
 * Session, which reads a request, turns it into a plain ServiceRequest, calls the handler
 * synchronously and writes the reply, then reads again while the connection is kept alive. A reply
 * can also ask for a delay, which a timer waits out while other connections go on, or for the
 * connection to be dropped unanswered. Sessions stay alive through the shared pointer in their
 * pending callback and borrow the handler stored in Impl.
 */
#include "http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <iostream>
#include <optional>

namespace velmork::clouddev {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const HttpServer::Handler& handler)
      : stream_(std::move(socket)), delay_(stream_.get_executor()), handler_(handler) {}

  void start() { read(); }

 private:
  void read() {
    // A parser serves one message only, so each request gets a new one. buffer_ stays, because it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(1024 * 1024);
    // The 120 seconds cover both waiting idle for a request and receiving it. Running over, like a
    // body above 1 MiB, reaches the callback as an error and closes without a reply.
    stream_.expires_after(std::chrono::seconds(120));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->answer();
    });
  }

  void answer() {
    auto& request = parser_->get();
    ServiceRequest incoming;
    incoming.method = std::string(request.method_string());
    incoming.target = std::string(request.target());
    for (const auto& header : request) {
      std::string name(header.name_string());
      // Names are lowered so that lookups need not care about case; of repeated headers the last
      // value stays.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      incoming.headers[name] = std::string(header.value());
    }
    incoming.body = request.body();
    const bool keepAlive = request.keep_alive();
    const unsigned version = request.version();

    ServiceReply reply = handler_(incoming);
    response_ = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version);
    response_->set(http::field::server, "velmork-cloud-dev");
    if (reply.status != 204) {
      response_->set(http::field::content_type, reply.contentType);
      response_->body() = std::move(reply.body);
    }
    response_->set(http::field::cache_control, "no-store");
    // Set after the defaults, so a handler's header replaces one of the same name, such as
    // cache-control.
    for (const auto& [name, value] : reply.headers) response_->set(name, value);
    response_->keep_alive(keepAlive);
    response_->prepare_payload();

    if (reply.dropConnection && reply.delayMs == 0) return close();
    if (reply.delayMs > 0) {
      stream_.expires_never();
      delay_.expires_after(std::chrono::milliseconds(reply.delayMs));
      delay_.async_wait([self = shared_from_this(), drop = reply.dropConnection](beast::error_code ec) {
        if (ec || drop) return self->close();
        self->write();
      });
      return;
    }
    write();
  }

  void write() {
    stream_.expires_after(std::chrono::seconds(30));
    http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->response_->keep_alive()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  asio::steady_timer delay_;
  const HttpServer::Handler& handler_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<http::response<http::string_body>> response_;
};

}  // namespace

struct HttpServer::Impl {
  Impl(Handler handler, std::uint16_t port)
      : handler(std::move(handler)), acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<Session>(std::move(socket), handler)->start();
      if (acceptor.is_open()) accept();
    });
  }

  // Declared first so that it is destroyed last: destroying context releases the sessions still
  // held by pending callbacks, and they refer to this handler.
  Handler handler;
  asio::io_context context;
  tcp::acceptor acceptor;
};

HttpServer::HttpServer(Handler handler, std::uint16_t port) : impl_(std::make_unique<Impl>(std::move(handler), port)) {}
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::run(bool handleSignals) {
  std::optional<asio::signal_set> signals;
  if (handleSignals) {
    signals.emplace(impl_->context, SIGINT, SIGTERM);
    signals->async_wait([this](beast::error_code, int) { stop(); });
  }
  impl_->accept();
  impl_->context.run();
}

void HttpServer::stop() {
  // Posted so that the acceptor is touched on the thread in run(), whichever thread calls.
  // Stopping the context makes run() return without finishing pending replies.
  asio::post(impl_->context, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->context.stop();
  });
}

}  // namespace velmork::clouddev
