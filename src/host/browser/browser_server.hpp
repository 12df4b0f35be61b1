#pragma once
// The browser backend: the resource table, its content policy and the bridge served over HTTP
// and one WebSocket per page, on 127.0.0.1 only. A per-run token guards it: a request must
// carry it (in the address the program prints, then in the cookie set from it), and a bridge
// socket must also come from the server's own origin.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/bridge.hpp"
#include "host/resource_server.hpp"

namespace velmork {

struct BrowserServerOptions {
  std::uint16_t port = 0;  // 0: a free one
  std::string token;       // empty: a random one
};

class BrowserServer {
 public:
  BrowserServer(const ResourceServer& resources, Bridge& bridge, BrowserServerOptions options);
  ~BrowserServer();

  // Binds the port; the error text when that fails.
  std::optional<std::string> listen();
  std::uint16_t port() const;
  const std::string& token() const;
  // The address to open: "http://127.0.0.1:<port>/?token=<token>".
  std::string url() const;

  // Runs the server on the calling thread (the host thread) until `stop`.
  void run();
  // From any thread.
  void stop();
  // Runs `task` on the host thread; from any thread.
  void post(std::function<void()> task);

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
