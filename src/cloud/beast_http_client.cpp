/*
 * Sends HTTP and HTTPS requests on the loop's io_context and hands each outcome to a callback. The
 * client checks a request, files an exchange under a numeric id and starts it. The exchange then
 * resolves, connects, shakes hands if the URL is secure, writes and reads, each handler starting
 * the next step, with one deadline over the whole chain. The map of active ids decides whether an
 * outcome is still wanted: cancelling erases the id, so a result already queued is dropped. No
 * lock guards this state, so calls and handlers must share one thread.
 */
#include "cloud/beast_http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <openssl/ssl.h>

#include "cloud/url.hpp"
#include "core/asio_loop.hpp"
#include "core/async_scope.hpp"
#include "core/log.hpp"

namespace velmork {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Beast refuses longer header values by throwing; nothing we send needs more.
constexpr std::size_t maxHeaderValue = 8 * 1024;

// Nothing when every header can go out as one line each; otherwise why not.
std::optional<std::string> headerProblem(const HttpRequest& request) {
  // The explicit length keeps the NUL in the set; without it the view would end there and only CR
  // and LF would be looked for.
  constexpr std::string_view lineBreaks("\r\n\0", 3);
  for (const auto& [name, value] : request.headers) {
    // A colon would move the split between name and value: name "A:B" with value "c" would be read
    // as header "A" with value "B: c".
    if (name.empty() || name.find_first_of(lineBreaks) != std::string::npos || name.find(':') != std::string::npos)
      return "a header name is not valid";
    if (value.find_first_of(lineBreaks) != std::string::npos) return "header " + name + " has control characters";
    if (value.size() > maxHeaderValue) return "header " + name + " is too long";
  }
  return std::nullopt;
}

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

using Finish = std::function<void(HttpOutcome)>;

// One request from resolve to the last byte of the response. Owned by its own pending
// asynchronous operations; `finish` runs at most once.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(asio::io_context& io, ssl::context& tls, Url url, HttpRequest request, Finish finish)
      : resolver_(io),
        plain_(io),
        secure_(io, tls),
        deadline_(io),
        url_(std::move(url)),
        request_(std::move(request)),
        finish_(std::move(finish)) {}

  // Needs a shared_ptr owner already in place, because the handlers take shared_from_this(). An
  // unknown method completes the exchange before this returns.
  void start() {
    const auto verb = http::string_to_verb(request_.method);
    if (verb == http::verb::unknown) return fail("unknown method");
    outgoing_.method(verb);
    outgoing_.target(url_.target);
    outgoing_.version(11);
    const bool defaultPort = url_.port == (url_.secure() ? "443" : "80");
    // An IPv6 literal needs brackets so that its colons are not taken for the port separator:
    // "::1" on port 8080 becomes "[::1]:8080". The port is left out when it is the scheme's
    // default.
    const std::string host = isIpLiteral(url_.host) && url_.host.find(':') != std::string::npos
                                 ? "[" + url_.host + "]"
                                 : url_.host;
    outgoing_.set(http::field::host, defaultPort ? host : host + ":" + url_.port);
    outgoing_.set(http::field::user_agent, "velmork-console");
    // set() replaces an existing field, so a caller's Host or User-Agent wins over the two above,
    // and the last of two equal names is the one sent.
    for (const auto& [name, value] : request_.headers) outgoing_.set(name, value);
    if (request_.body) outgoing_.body() = *request_.body;
    // Works out the length headers from the method and the body, so it has to come after both are
    // set.
    outgoing_.prepare_payload();
    parser_.body_limit(request_.maxBodyBytes);

    // A zero or negative timeout becomes 1 ms, which still ends through the timer like any other
    // timeout.
    deadline_.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(request_.timeoutMs, 1)));
    // Cancelling the timer also runs this handler, but with an error, so only a real expiry
    // aborts.
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->abort("timed out");
    });
    resolver_.async_resolve(url_.host, url_.port,
                            [self = shared_from_this()](boost::system::error_code ec, tcp::resolver::results_type found) {
                              if (ec) return self->fail("resolve: " + ec.message());
                              self->connect(found);
                            });
  }

  // Stops the exchange; `finish` runs with the reason unless it already ran.
  void abort(const std::string& reason) {
    // Either stream may be the one in use, so both are closed. Operations cut off by this report
    // their errors later from the loop, by which time `reason` has already been delivered and they
    // change nothing.
    boost::system::error_code ignored;
    resolver_.cancel();
    plain_.socket().close(ignored);
    beast::get_lowest_layer(secure_).socket().close(ignored);
    fail(reason);
  }

  // Silences the exchange without stopping its I/O, which is why callers follow it with abort().
  void forget() { finish_ = nullptr; }

 private:
  // Tries the resolved endpoints in turn until one accepts. For https this connects the TCP layer
  // beneath the TLS stream.
  void connect(const tcp::resolver::results_type& found) {
    auto& socket = url_.secure() ? beast::get_lowest_layer(secure_) : plain_;
    socket.async_connect(found, [self = shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
      if (ec) return self->fail("connect: " + ec.message());
      if (self->url_.secure()) self->handshake();
      else self->write(self->plain_);
    });
  }

  void handshake() {
    // Server name for virtual hosting, and the name the certificate must carry.
    if (!isIpLiteral(url_.host) && !SSL_set_tlsext_host_name(secure_.native_handle(), url_.host.c_str()))
      return fail("cannot set the server name");
    // Both settings must precede the handshake: the first makes a bad certificate fail it, the
    // second also matches the certificate against url_.host.
    secure_.set_verify_mode(ssl::verify_peer);
    secure_.set_verify_callback(ssl::host_name_verification(url_.host));
    secure_.async_handshake(ssl::stream_base::client, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->fail("TLS handshake: " + ec.message());
      self->write(self->secure_);
    });
  }

  // A template because the plain and TLS streams are different types. The captured reference stays
  // valid since the stream is a member of the object that `self` keeps alive.
  template <typename Stream>
  void write(Stream& stream) {
    http::async_write(stream, outgoing_,
                      [self = shared_from_this(), &stream](boost::system::error_code ec, std::size_t) {
                        if (ec) return self->fail("write: " + ec.message());
                        self->read(stream);
                      });
  }

  template <typename Stream>
  void read(Stream& stream) {
    http::async_read(stream, buffer_, parser_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       if (ec == http::error::body_limit)
                         return self->fail("the response is larger than " +
                                           std::to_string(self->request_.maxBodyBytes) + " bytes");
                       if (ec) return self->fail("read: " + ec.message());
                       auto& response = self->parser_.get();
                       // A list of pairs rather than a map, so a header sent twice, such as
                       // Set-Cookie, stays two entries.
                       std::vector<std::pair<std::string, std::string>> headers;
                       for (const auto& header : response.base())
                         headers.emplace_back(std::string(header.name_string()), std::string(header.value()));
                       // Any status counts as a reply, 404 and 500 included; failed() is kept for
                       // exchanges that got no full response.
                       self->complete(HttpOutcome::reply(static_cast<int>(response.result_int()),
                                                         std::move(response.body()), std::move(headers)));
                     });
  }

  void fail(const std::string& reason) { complete(HttpOutcome::failed(reason)); }

  // Success, failure and timeout all end here, and the first one to arrive wins.
  void complete(HttpOutcome outcome) {
    if (!finish_) return;
    // The member is emptied before the callback runs, so a late handler or a nested call finds
    // nothing to run. A moved-from std::function has no guaranteed state, hence the explicit null.
    Finish finish = std::move(finish_);
    finish_ = nullptr;
    // The waiting timer holds a reference to this object and would otherwise keep it alive until
    // the timeout ran out.
    deadline_.cancel();
    boost::system::error_code ignored;
    plain_.socket().close(ignored);
    beast::get_lowest_layer(secure_).socket().close(ignored);
    finish(std::move(outcome));
  }

  tcp::resolver resolver_;
  beast::tcp_stream plain_;
  ssl::stream<beast::tcp_stream> secure_;
  asio::steady_timer deadline_;
  Url url_;
  HttpRequest request_;
  // Empty once the outcome has been delivered or forget() was called.
  Finish finish_;
  http::request<http::string_body> outgoing_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
};

// Shares ownership of each running exchange with that exchange's pending operations, so erasing a
// map entry does not destroy an exchange in mid-operation.
class BeastHttpClient final : public HttpClient {
 public:
  BeastHttpClient(AsioLoop& loop, const TlsTrust& trust) : loop_(loop), tls_(ssl::context::tls_client) {
    // Leaves TLS 1.2 as the oldest version that can be negotiated.
    tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    // Trust that fails to load is only logged; it shows up later as failed handshakes.
    if (trust.systemStore) {
      tls_.set_default_verify_paths(ec);
      if (ec) log::warn("http: the system trust store could not be loaded: " + ec.message());
    }
    for (const auto& pem : trust.extraAuthoritiesPem) {
      tls_.add_certificate_authority(asio::buffer(pem), ec);
      if (ec) log::warn("http: a configured certificate authority was not accepted: " + ec.message());
    }
  }

  ~BeastHttpClient() override {
    for (auto& [id, exchange] : active_) {
      // Forgetting first means no caller's callback runs during destruction.
      exchange->forget();
      exchange->abort("client closed");
    }
  }

  HttpRequestId send(HttpRequest request, HttpDone done) override {
    const HttpRequestId id = nextId_++;
    auto refuse = [&](std::string reason) {
      // Posted rather than called here, so the caller has its id before it hears of the refusal.
      loop_.post([done, reason = std::move(reason)] { done(HttpOutcome::failed(reason)); });
      return id;
    };
    auto url = parseUrl(request.url);
    if (!url) return refuse("not an http(s) address");
    if (!url->secure() && !isLoopbackHost(url->host)) return refuse("plain http is only allowed to a loopback host");
    if (auto problem = headerProblem(request)) return refuse(*problem);
    try {
      auto exchange = std::make_shared<Exchange>(
          loop_.context(), tls_, std::move(*url), std::move(request),
          scope_.guard([this, id, done](HttpOutcome outcome) {
            // Through the loop, so that whatever the caller throws is caught at the loop boundary;
            // a cancel in between still wins.
            scope_.post([this, id, done, outcome = std::move(outcome)]() mutable {
              // The erase doubles as the test for a cancelled request. It happens before `done`,
              // so the callback can start or cancel other requests.
              if (active_.erase(id) == 0) return;
              done(std::move(outcome));
            });
          }));
      // Filed before starting: an outcome whose id is not in the map is thrown away.
      active_.emplace(id, exchange);
      exchange->start();
    } catch (const std::exception& e) {
      // Nothing thrown while building the request leaves here: it is an ordinary failed call.
      forgetExchange(id);
      // The exchange is silenced before the refusal is posted, so the caller hears of the failure
      // once. If nothing was filed yet, this does nothing.
      return refuse(std::string("the request could not be built: ") + e.what());
    } catch (...) {
      forgetExchange(id);
      return refuse("the request could not be built");
    }
    return id;
  }

  void forgetExchange(HttpRequestId id) {
    auto found = active_.find(id);
    if (found == active_.end()) return;
    // This copy keeps the exchange alive after its map entry is gone.
    auto exchange = found->second;
    active_.erase(found);
    exchange->forget();
    exchange->abort("not sent");
  }

  // After this `done` does not run for an exchange still in the map, even if its result is already
  // queued. Unknown and finished ids are ignored.
  void cancel(HttpRequestId id) override {
    auto found = active_.find(id);
    if (found == active_.end()) return;
    auto exchange = found->second;
    active_.erase(found);
    exchange->forget();
    exchange->abort("cancelled");
  }

 private:
  AsioLoop& loop_;
  ssl::context tls_;
  // Refused requests use up a number too, so ids are not reused.
  HttpRequestId nextId_ = 1;
  std::map<HttpRequestId, std::shared_ptr<Exchange>> active_;
  // Last: completions already on their way do nothing once the client has gone.
  AsyncScope scope_{loop_};
};

}  // namespace

// The loop is kept by reference and must outlive the client; `trust` is read only during
// construction.
std::unique_ptr<HttpClient> makeBeastHttpClient(AsioLoop& loop, TlsTrust trust) {
  return std::make_unique<BeastHttpClient>(loop, trust);
}

}  // namespace velmork
