#pragma once
// The simulator's sockets: the machine WebSocket ("/ipad") and the control channel (plain
// HTTP under "/control/"), both on 127.0.0.1, on the loop's io_context.
#include <cstdint>
#include <memory>
#include <string>

#include "simulated_machine.hpp"

namespace velmork {
class AsioLoop;
}

namespace velmork::sim {

class SimServer {
 public:
  // Port 0 picks a free port (see `port()` after `start`).
  SimServer(AsioLoop& loop, MachineOptions options, std::uint16_t port, std::uint16_t controlPort);
  ~SimServer();

  // Binds both ports without listening: from then on the ports are this server's and a
  // connection is refused, as at a port nobody serves, until `start`. A test that starts its
  // controller late holds its port so, instead of freeing a port and hoping to get it back.
  bool bind(std::string& error);
  // Binds both ports (unless `bind` did) and starts accepting; false with the reason when a port
  // is taken.
  bool start(std::string& error);
  // Closes the listeners and every connection.
  void stop();

  std::uint16_t port() const;
  std::uint16_t controlPort() const;
  SimulatedMachine& machine() { return *machine_; }

  class Impl;  // the sockets; public only so that its sessions can name it

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SimulatedMachine> machine_;
};

}  // namespace velmork::sim
