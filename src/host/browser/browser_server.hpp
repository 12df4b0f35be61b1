#pragma once
// The browser backend: the resource table, its content policy and the bridge served over HTTP
// and one WebSocket per page, on 127.0.0.1 only. A per-run token guards it: a request must
// carry it (in the address the program prints, then in the cookie set from it), and a bridge
// socket must also come from the server's own origin.
//
// The page is served under a per-run host name, `<random hex>.localhost`, which browsers resolve
// to loopback themselves: cookies ignore ports, so a cookie set for 127.0.0.1 would travel to
// every other service on the machine; one set for the per-run name goes nowhere else. The
// plain loopback names only forward an address with the token to the per-run name.
//
// Peers without the token cost little: the token is checked on the request line and headers
// before any body is read (none is ever read: the backend only serves GET and HEAD), header
// size and connections are capped, accept errors (such as running out of descriptors) back
// off on a timer, and a page socket that stops reading is dropped once its queue passes a bound.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/bridge.hpp"
#include "host/resource_server.hpp"

namespace boost::asio {
class io_context;
}

namespace velmork {

struct BrowserServerOptions {
  std::uint16_t port = 0;  // 0: a free one
  std::string token;       // empty: a random one
  std::size_t maxConnections = 64;              // HTTP connections and page sockets together
  std::size_t maxHeaderBytes = 16 * 1024;       // request line and headers
  std::size_t maxQueuedBytes = 32 * 1024 * 1024;  // per page socket, not yet taken by the page
  // run() also returns on SIGTERM, SIGINT or SIGHUP (the program's own server; a server inside
  // a test leaves the signals alone).
  bool endOnSignals = false;
};

class BrowserServer {
 public:
  BrowserServer(const ResourceServer& resources, Bridge& bridge, BrowserServerOptions options);
  ~BrowserServer();

  // Binds the port; the error text when that fails.
  std::optional<std::string> listen();
  std::uint16_t port() const;
  const std::string& token() const;
  // The run's host name, "<16 hex digits>.localhost".
  const std::string& hostName() const;
  // The address to open: "http://<host name>:<port>/?token=<token>".
  std::string url() const;

  // What the server has met so far (readable from any thread).
  struct Counts {
    std::size_t acceptFailures = 0;
    std::size_t connections = 0;     // open now
    std::size_t droppedSockets = 0;  // page sockets closed for not reading
    std::size_t idleConnections = 0;  // waiting for their next request
  };
  Counts counts() const;

  // Runs the server on the calling thread (the host thread) until `stop` (or a signal, see
  // `endOnSignals`).
  void run();
  // From any thread.
  void stop();
  // Runs `task` on the host thread; from any thread.
  void post(std::function<void()> task);
  // The server's own context, run by run() on one thread. The program runs the console's loop
  // on it too (AsioLoop's shared form), so that a round to the page and the page's answer cross
  // no thread. It outlives everything the server holds, and a loop built on it must go first.
  boost::asio::io_context& context();

  // Called on the host thread when the first page becomes visible and when the last one hides
  // or goes away (the console's onShow / onHide).
  void onVisibility(std::function<void(bool visible)> handler);

  struct Impl;  // the server's sessions reach it; nothing else does

 private:
  std::unique_ptr<Impl> impl_;
};

// 32 random characters from [A-Za-z0-9].
std::string randomToken();

}  // namespace velmork
