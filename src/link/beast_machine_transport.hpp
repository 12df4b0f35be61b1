#pragma once
// The machine connection over a real WebSocket (plain ws:// on the console loop's context).
#include <memory>
#include <string>

#include "link/machine_transport.hpp"

namespace velmork {

class AsioLoop;

class BeastMachineTransport final : public MachineTransport {
 public:
  // Connecting (resolve, TCP connect and handshake) gives up after `connectTimeoutMs`.
  explicit BeastMachineTransport(AsioLoop& loop, int connectTimeoutMs = 5000);
  ~BeastMachineTransport() override;

  bool open(const std::string& url, TransportEvents events, std::string& error) override;
  bool send(std::string text, std::string& error) override;
  void close() override;

 private:
  class Connection;
  AsioLoop& loop_;
  int connectTimeoutMs_;
  std::shared_ptr<Connection> current_;
};

}  // namespace velmork
