#pragma once
// The local cloud service's HTTP listener on 127.0.0.1: one thread, asynchronous, so a delayed
// answer holds up nobody else.
#include <cstdint>
#include <memory>

#include "cloud_service.hpp"

namespace velmork::clouddev {

class HttpServer {
 public:
  // Binds 127.0.0.1:`port` (0: any free port); throws when that fails.
  HttpServer(CloudService& service, std::uint16_t port);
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
