#include "link/beast_machine_transport.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cmath>
#include <deque>
#include <limits>

#include "core/asio_loop.hpp"
#include "core/log.hpp"
#include "link/machine_url.hpp"
#include "link/read_gathering.hpp"

namespace velmork {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One connection. Its events go through the loop (so a throwing listener is caught there); a
// received frame is handed over from the read's completion under the loop's same guard. Both
// only while it is the transport's current connection; `finished` makes the close event
// come exactly once whichever side ends it.
class BeastMachineTransport::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(AsioLoop& loop, MachineUrl url, TransportEvents events, int connectTimeoutMs)
      : loop_(loop),
        url_(std::move(url)),
        events_(std::move(events)),
        resolver_(loop.context()),
        ws_(loop.context()),
        connectTimeout_(connectTimeoutMs),
        guard_(loop.context()) {}

  void start() {
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).expires_after(connectTimeout_);
    resolver_.async_resolve(url_.host, std::to_string(url_.port),
                            [self](beast::error_code ec, tcp::resolver::results_type results) {
                              self->onResolved(ec, results);
                            });
  }

  bool send(std::string text) {
    if (!open_ || finished_) return false;
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) writeNext();
    return true;
  }

  // Ends the connection now, from our side: the close event follows at once, the closing
  // handshake runs on in the background.
  void close() {
    if (finished_) return;
    const bool wasOpen = open_;
    finish({});
    auto self = shared_from_this();
    if (wasOpen && !writing_) {
      ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      });
    } else {
      resolver_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    }
  }

  // Drops the connection without any further event: a newer one replaced it.
  void drop() {
    silenced_ = true;
    if (finished_) return;
    finished_ = true;
    open_ = false;
    guard_.cancel();
    abandonQueue("connection replaced");
    resolver_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  bool isOpen() const { return open_ && !finished_; }

 private:
  void onResolved(beast::error_code ec, const tcp::resolver::results_type& results) {
    if (finished_) return;
    if (ec) return fail("resolve: " + ec.message());
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(
        results, [self](beast::error_code ec, const tcp::endpoint&) { self->onConnected(ec); });
  }

  void onConnected(beast::error_code ec) {
    if (finished_) return;
    if (ec) return fail("connect: " + ec.message());
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    beast::get_lowest_layer(ws_).expires_after(connectTimeout_);
    ws_.read_message_max(maxMachineFrameBytes);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "velmork-console");
    }));
    const bool ipv6 = url_.host.find(':') != std::string::npos;
    const std::string host = (ipv6 ? "[" + url_.host + "]" : url_.host) + ":" + std::to_string(url_.port);
    auto self = shared_from_this();
    ws_.async_handshake(host, url_.path, [self](beast::error_code ec) { self->onHandshake(ec); });
  }

  void onHandshake(beast::error_code ec) {
    if (finished_) return;
    if (ec) return fail("handshake: " + ec.message());
    // From here the WebSocket layer watches the connection; the TCP deadline would cut it.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = connectTimeout_;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    open_ = true;
    deliver([](TransportEvents& events) {
      if (events.onOpen) events.onOpen();
    });
    readNext();
  }

  void readNext() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (finished_) return;
    if (ec == websocket::error::closed) return finish({});
    if (ec) return fail("read: " + ec.message());
    if (ws_.got_text()) {
      gather(buffer_.size());
      // Handed over here, not posted: this completion is itself a turn of the loop, and a post
      // per frame cost as much as the frame's bookkeeping.
      if (!silenced_ && events_.onMessage) {
        std::string text = beast::buffers_to_string(buffer_.data());
        loop_.runGuarded([&] { events_.onMessage(std::move(text)); });
        if (finished_) return;  // the listener closed or replaced this connection
      }
    }
    buffer_.consume(buffer_.size());
    readNext();
  }

  // Frames that come fast are read a few at a time (see ReadGathering).
  void gather(std::size_t bytes) {
    const std::int64_t now = loop_.now();
    if (const auto mark = gathering_.onMessage(now, bytes)) applyLowWater(*mark);
    // The guard is moved on lazily, at most about twice per guard time, not for every frame.
    if (gathering_.gathering() && guardAt_ < now + gathering_.settings().guardMs / 2) armGuard(gathering_.guardDue());
  }

  void armGuard(std::int64_t at) {
    guardAt_ = at;
    guard_.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(0, at - loop_.now())));
    auto self = shared_from_this();
    guard_.async_wait([self](beast::error_code ec) {
      if (ec || self->finished_) return;
      self->guardAt_ = 0;
      if (const auto mark = self->gathering_.onGuard(self->loop_.now())) self->applyLowWater(*mark);
      else if (self->gathering_.gathering()) self->armGuard(self->gathering_.guardDue());
    });
  }

  void applyLowWater(std::size_t mark) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().set_option(
        asio::socket_base::receive_low_watermark(static_cast<int>(mark)), ec);
    if (ec) {
      log::warn("machine link: the socket cannot hold frames back (" + ec.message() + "); each is read as it comes");
      gathering_ = ReadGathering(ReadGathering::Settings{.fromHz = std::numeric_limits<double>::infinity()});
      return;
    }
    if (mark > 1 && !announcedGathering_) {
      log::info("machine link: " + std::to_string(std::lround(gathering_.rateHz())) +
                " frames a second; they are read a few at a time, about " +
                std::to_string(gathering_.settings().gatherMs) + " ms of them per wake-up");
    } else if (mark == 1 && announcedGathering_) {
      log::info("machine link: frames slowed down; each is read as it comes");
    }
    announcedGathering_ = mark > 1;
  }

  void writeNext() {
    auto self = shared_from_this();
    ws_.text(true);
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front()), [self](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->finished_) return;
      if (ec) return self->fail("write: " + ec.message());
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->writeNext();
    });
  }

  void fail(const std::string& what) { finish(what.empty() ? "connection failed" : what); }

  void finish(const std::string& error) {
    if (finished_) return;
    finished_ = true;
    open_ = false;
    guard_.cancel();
    abandonQueue(error.empty() ? "connection closed" : error);
    if (!error.empty()) {
      deliver([error](TransportEvents& events) {
        if (events.onError) events.onError(error);
      });
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    deliver([](TransportEvents& events) {
      if (events.onClose) events.onClose();
    });
  }

  // Frames that send() accepted but that never went out in full are lost with the connection:
  // each is logged as the failed send it is (the one being written included, as nothing
  // confirmed it), never left to pass for sent.
  void abandonQueue(const std::string& why) {
    for (const auto& frame : queue_) {
      log::warn("sendSocketMessage-fail " + why + ": a queued frame of " + std::to_string(frame.size()) +
                " bytes was not sent");
    }
    // A write in progress still reads its frame until its handler runs.
    queue_.erase(queue_.begin() + (writing_ && !queue_.empty() ? 1 : 0), queue_.end());
  }

  template <class Call>
  void deliver(Call call) {
    loop_.post([self = shared_from_this(), call = std::move(call)]() mutable {
      if (!self->silenced_) call(self->events_);
    });
  }

  AsioLoop& loop_;
  MachineUrl url_;
  TransportEvents events_;
  tcp::resolver resolver_;
  websocket::stream<beast::tcp_stream> ws_;
  std::chrono::milliseconds connectTimeout_;
  beast::flat_buffer buffer_;
  ReadGathering gathering_;
  boost::asio::steady_timer guard_;
  std::int64_t guardAt_ = 0;  // when the guard fires; 0 while it is not armed
  bool announcedGathering_ = false;
  std::deque<std::string> queue_;
  bool open_ = false;
  bool finished_ = false;
  bool silenced_ = false;
  bool writing_ = false;
};

BeastMachineTransport::BeastMachineTransport(AsioLoop& loop, int connectTimeoutMs)
    : loop_(loop), connectTimeoutMs_(connectTimeoutMs) {}

BeastMachineTransport::~BeastMachineTransport() {
  if (current_) current_->drop();
}

bool BeastMachineTransport::open(const std::string& url, TransportEvents events, std::string& error) {
  if (current_) {
    current_->drop();
    current_.reset();
  }
  auto parsed = parseMachineUrl(url);
  if (!parsed) {
    error = "not a ws:// address";
    return false;
  }
  current_ = std::make_shared<Connection>(loop_, std::move(*parsed), std::move(events), connectTimeoutMs_);
  current_->start();
  return true;
}

bool BeastMachineTransport::send(std::string text, std::string& error) {
  if (!current_ || !current_->isOpen()) {
    error = "connection is not open";
    return false;
  }
  current_->send(std::move(text));
  return true;
}

void BeastMachineTransport::close() {
  if (current_) current_->close();
}

}  // namespace velmork
