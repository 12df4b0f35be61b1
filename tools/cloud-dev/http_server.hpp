#pragma once
// The local cloud service's HTTP listener on 127.0.0.1: one thread, asynchronous, so a delayed
// answer holds up nobody else.
#include <cstdint>
#include <functional>
#include <memory>

#include "cloud_service.hpp"

namespace velmork::clouddev {

class HttpServer {
 public:
  using Handler = std::function<ServiceReply(const ServiceRequest&)>;

  // Binds 127.0.0.1:`port` (0: any free port); throws when that fails. Requests are handled
  // one at a time on the thread that runs the server.
  HttpServer(Handler handler, std::uint16_t port);
  ~HttpServer();

  std::uint16_t port() const;
  // Serves until `stop` (from any thread) or SIGINT/SIGTERM when `handleSignals` is set.
  void run(bool handleSignals = false);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmork::clouddev
