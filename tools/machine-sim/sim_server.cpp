/*
 * Runs two loopback listeners on the loop's io_context and connects them to one SimulatedMachine.
 * An accepted socket starts as an HttpSession that reads a single request. On the machine port an
 * upgrade moves the socket into a MachineSession, which passes console messages to the machine and
 * sends out what the machine broadcasts; on the control port the request becomes a control call
 * with a JSON reply. Sessions stay alive through the shared pointers held by their pending
 * handlers. Shared state has no locks, so calls belong on the loop's thread.
 */
#include "sim_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <set>

#include "core/asio_loop.hpp"
#include "core/log.hpp"

namespace velmork::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Limit per connection, for a console that reads more slowly than the machine sends. Beyond it new
// frames are discarded while the connection stays open.
constexpr std::size_t maxQueuedFrames = 200000;

// "a+b%41" becomes "a bA". An escape that is cut short or not hexadecimal, such as "%4" or "%zz",
// is kept as written, so the conversion below only sees two hex digits and cannot throw.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits before decoding, so an encoded ampersand or equals sign stays part of its value.
// "a=1&b&a=2" gives a = "2" and b = "": the last duplicate wins and a missing value is empty.
std::map<std::string, std::string> queryOf(std::string_view query) {
  std::map<std::string, std::string> args;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      args[percentDecoded(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percentDecoded(pair.substr(eq + 1));
    }
    // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing and parse the last
    // pair forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return args;
}

}  // namespace

class MachineSession;

class SimServer::Impl {
 public:
  Impl(AsioLoop& loop, std::uint16_t port, std::uint16_t controlPort)
      : loop(loop), acceptor(loop.context()), controlAcceptor(loop.context()), port(port), controlPort(controlPort) {}

  // boundPort is both input and output: 0 asks the system for a free port and is replaced by the
  // one it chose. The first failing step skips the rest, and its message goes into error.
  bool bindTo(tcp::acceptor& target, std::uint16_t& boundPort, std::string& error) {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), boundPort);
    target.open(endpoint.protocol(), ec);
    // Has to come before bind to have an effect on it.
    if (!ec) target.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) target.bind(endpoint, ec);
    tcp::endpoint bound;
    if (!ec) bound = target.local_endpoint(ec);
    if (!ec) boundPort = bound.port();
    if (ec) {
      error = "127.0.0.1:" + std::to_string(boundPort) + ": " + ec.message();
      return false;
    }
    return true;
  }

  bool listen(tcp::acceptor& target, std::uint16_t boundPort, std::string& error) {
    beast::error_code ec;
    target.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "127.0.0.1:" + std::to_string(boundPort) + ": " + ec.message();
      return false;
    }
    return true;
  }

  void acceptNext(tcp::acceptor& target, bool control);
  void broadcast(const std::string& text);
  void dropAll();
  // Reports only consoles whose WebSocket handshake is complete, since HTTP requests never enter
  // the set.
  void sessionsChanged() {
    if (machine) machine->connectionsChanged(static_cast<int>(sessions.size()));
  }

  AsioLoop& loop;
  tcp::acceptor acceptor;
  tcp::acceptor controlAcceptor;
  std::uint16_t port;
  std::uint16_t controlPort;
  // Not owned. SimServer sets it once the machine exists and clears it on destruction, so its
  // users check for null.
  SimulatedMachine* machine = nullptr;
  std::set<std::shared_ptr<MachineSession>> sessions;
  bool stopped = false;
};

// One console connection on "/ipad".
class MachineSession : public std::enable_shared_from_this<MachineSession> {
 public:
  MachineSession(beast::tcp_stream stream, SimServer::Impl& server) : ws_(std::move(stream)), server_(server) {}

  void accept(http::request<http::string_body> request) {
    // The stream arrives with HttpSession's ten-second deadline still running, which would cut the
    // console off. The WebSocket layer's own timeouts take over from here.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(1024 * 1024);
    auto self = shared_from_this();
    ws_.async_accept(request, [self](beast::error_code ec) {
      if (ec) return;
      // stop may have run during the handshake. This session was not in the set then, so dropAll
      // could not reach it and it has to close itself.
      if (self->server_.stopped) return self->abort();
      // Joins the set only now, so a broadcast cannot write to a stream whose handshake is
      // unfinished.
      self->server_.sessions.insert(self);
      self->server_.sessionsChanged();
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
      self->readNext();
    });
  }

  void queue(const std::string& text) {
    if (closed_) return;
    if (queue_.size() >= maxQueuedFrames) {
      ++dropped_;
      return;
    }
    queue_.push_back(text);
    // The frame being written stays at the front until it is done. A size of 1 therefore means no
    // write is running; with more, the running write's handler goes on to the next, as the stream
    // allows only one write at a time.
    if (queue_.size() == 1) writeNext();
  }

  // Ends the connection without a closing handshake, as a crashing controller would.
  void abort() {
    // Stops queue from accepting frames and the write handler from starting another. Leaving the
    // server's set is up to the caller.
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void readNext() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (ec) return self->ended();
      // Binary messages are read and ignored.
      if (self->ws_.got_text() && self->server_.machine) {
        self->server_.machine->onConsoleMessage(beast::buffers_to_string(self->buffer_.data()));
      }
      // Without this the next message would be appended to the one just handled.
      self->buffer_.consume(self->buffer_.size());
      self->readNext();
    });
  }

  void writeNext() {
    auto self = shared_from_this();
    ws_.text(true);
    // The buffer points into the queued string without copying it. That holds because push_back on
    // a deque leaves references to existing elements valid, and the front is popped only in the
    // handler.
    ws_.async_write(asio::buffer(queue_.front()), [self](beast::error_code ec, std::size_t) {
      if (ec) return self->ended();
      self->queue_.pop_front();
      if (!self->queue_.empty() && !self->closed_) self->writeNext();
    });
  }

  void ended() {
    closed_ = true;
    auto self = shared_from_this();
    // A failed read and a failed write can both lead here, and so can the handlers left over after
    // dropAll. Only the call that really removes the session reports a change.
    if (server_.sessions.erase(self) > 0) server_.sessionsChanged();
  }

  websocket::stream<beast::tcp_stream> ws_;
  SimServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
};

// One HTTP request: the upgrade to "/ipad" on the machine port, a command on the control port.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, SimServer::Impl& server, bool control)
      : stream_(std::move(socket)), server_(server), control_(control) {}

  void start() {
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    parser_->header_limit(16 * 1024);
    // Set once and not renewed, so reading the request and sending the reply share these ten
    // seconds.
    stream_.expires_after(std::chrono::seconds(10));
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->handle(self->parser_->release());
    });
  }

 private:
  void handle(http::request<http::string_body> request) {
    const std::string target(request.target());
    // "/control/x?a=1" splits into the path "/control/x" and the query "a=1"; without a question
    // mark the whole target is the path.
    const auto question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);

    if (!control_) {
      if (websocket::is_upgrade(request) && path == "/ipad") {
        std::make_shared<MachineSession>(std::move(stream_), server_)->accept(std::move(request));
        return;
      }
      return respond(http::status::not_found, R"({"ok":false,"error":"the machine speaks WebSocket on /ipad"})");
    }
    constexpr std::string_view prefix = "/control/";
    if (path.rfind(prefix, 0) != 0 || !server_.machine) {
      return respond(http::status::not_found, R"({"ok":false,"error":"commands live under /control/"})");
    }
    std::string command = path.substr(prefix.size());
    // Maps the one two-part path to the single-word command name that the machine is given.
    if (command == "traffic/clear") command = "clear-traffic";
    const Json reply = server_.machine->control(command, queryOf(query));
    // A reply whose "ok" is missing or not a boolean counts as a failure and is sent with status
    // 400; testing the type first keeps get from throwing.
    const bool ok = field(reply, "ok").is_boolean() && reply["ok"].get<bool>();
    respond(ok ? http::status::ok : http::status::bad_request, toText(reply));
  }

  void respond(http::status status, std::string body) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "application/json");
    response->set(http::field::connection, "close");
    response->body() = std::move(body);
    // Derives Content-Length from the body, so it has to follow the assignment above.
    response->prepare_payload();
    auto self = shared_from_this();
    // The handler holds the response because async_write only refers to it until the last byte is
    // out.
    http::async_write(stream_, *response, [self, response](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  beast::tcp_stream stream_;
  SimServer::Impl& server_;
  bool control_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// Keeps one accept pending per listener by calling itself after each result. Closing the acceptor
// ends the chain, while other errors are logged and accepting goes on.
void SimServer::Impl::acceptNext(tcp::acceptor& target, bool control) {
  target.async_accept([this, &target, control](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || stopped) return;
      log::warn("machine-sim: accept failed: " + ec.message());
    } else {
      std::make_shared<HttpSession>(std::move(socket), *this, control)->start();
    }
    acceptNext(target, control);
  });
}

void SimServer::Impl::broadcast(const std::string& text) {
  for (const auto& session : sessions) session->queue(text);
}

void SimServer::Impl::dropAll() {
  // The copy keeps the sessions alive while they are aborted. With the set already empty, their
  // late handlers find nothing to remove, and the machine hears of the change once, with a count
  // of 0.
  auto all = sessions;
  sessions.clear();
  for (const auto& session : all) session->abort();
  sessionsChanged();
}

SimServer::SimServer(AsioLoop& loop, MachineOptions options, std::uint16_t port, std::uint16_t controlPort)
    : impl_(std::make_unique<Impl>(loop, port, controlPort)) {
  // The machine's callbacks go through impl_, so that has to exist first. The pointer back is set
  // last, closing the circle between the two.
  machine_ = std::make_unique<SimulatedMachine>(
      loop, options, [this](const std::string& text) { impl_->broadcast(text); }, [this] { impl_->dropAll(); });
  impl_->machine = machine_.get();
}

SimServer::~SimServer() {
  // Runs while the machine still exists, since dropping the connections reports the new count to
  // it.
  stop();
  impl_->machine = nullptr;
}

bool SimServer::bind(std::string& error) {
  // start calls bind again; after an earlier successful bind the ports are kept as they are.
  if (impl_->acceptor.is_open()) return true;
  return impl_->bindTo(impl_->acceptor, impl_->port, error) &&
         impl_->bindTo(impl_->controlAcceptor, impl_->controlPort, error);
}

bool SimServer::start(std::string& error) {
  if (!bind(error)) return false;
  if (!impl_->listen(impl_->acceptor, impl_->port, error)) return false;
  if (!impl_->listen(impl_->controlAcceptor, impl_->controlPort, error)) return false;
  impl_->acceptNext(impl_->acceptor, false);
  impl_->acceptNext(impl_->controlAcceptor, true);
  return true;
}

void SimServer::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop. The flag is
  // never reset, so a stopped server is not meant to start again.
  if (impl_->stopped) return;
  impl_->stopped = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->controlAcceptor.close(ignored);
  impl_->dropAll();
}

// Until bind has succeeded this is the requested number, which may be 0.
std::uint16_t SimServer::port() const { return impl_->port; }
std::uint16_t SimServer::controlPort() const { return impl_->controlPort; }

}  // namespace velmork::sim
