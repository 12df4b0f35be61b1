#pragma once
// The connection under the machine link, as the link's rules see it. One connection at a time:
// opening a new one drops the previous one silently, so nothing of a replaced connection ever
// reaches the link. Events are delivered on the console loop, never from inside the call that
// caused them.
#include <functional>
#include <string>

namespace velmork {

struct TransportEvents {
  std::function<void()> onOpen;
  std::function<void(std::string text)> onMessage;
  // A connection that fails (cannot be made, or breaks) raises onError and then onClose;
  // a connection closed by either side raises onClose alone. onClose comes exactly once.
  std::function<void(std::string what)> onError;
  std::function<void()> onClose;
};

class MachineTransport {
 public:
  virtual ~MachineTransport() = default;

  // Starts connecting to `url`, replacing the current connection. False (with the reason in
  // `error`) when the connection cannot even be created, for example a malformed address;
  // then no event follows.
  virtual bool open(const std::string& url, TransportEvents events, std::string& error) = 0;
  // Queues one text frame on the open connection. False (with the reason) when no connection
  // is open; the text is then dropped.
  virtual bool send(std::string text, std::string& error) = 0;
  // Closes the current connection, if any; its onClose follows.
  virtual void close() = 0;
};

// Largest frame the link accepts from the controller; a bigger one ends the connection.
inline constexpr std::size_t maxMachineFrameBytes = 256 * 1024;

}  // namespace velmork
