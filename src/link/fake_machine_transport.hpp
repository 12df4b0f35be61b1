#pragma once
// An in-memory machine connection for tests: records what the link opens and sends, and lets
// the test play the controller's side (accept, refuse, talk, close, break).
#include <string>
#include <vector>

#include "core/loop.hpp"
#include "link/machine_transport.hpp"

namespace velmork {

class FakeMachineTransport final : public MachineTransport {
 public:
  explicit FakeMachineTransport(Loop& loop) : loop_(loop) {}

  bool open(const std::string& url, TransportEvents events, std::string& error) override;
  bool send(std::string text, std::string& error) override;
  void close() override;

  // The controller's side; each acts on the newest connection and delivers its events at once.
  void accept();                       // open event
  void deliver(const std::string& text);  // one text frame
  void refuse(const std::string& what = "connection refused");  // error and close of an attempt
  void breakConnection(const std::string& what = "connection reset");  // error and close
  void peerClose();                    // close event

  bool connecting() const { return state_ == State::connecting; }
  bool isOpen() const { return state_ == State::open; }
  // Every address an attempt was made to, creation failures included.
  const std::vector<std::string>& attempts() const { return attempts_; }
  // Text frames that went out on an open connection, in order.
  const std::vector<std::string>& sent() const { return sent_; }
  void clearSent() { sent_.clear(); }
  // When set, the next attempts fail at creation.
  void failCreation(bool fail) { failCreation_ = fail; }
  int connectionsOpened() const { return opened_; }

 private:
  enum class State { none, connecting, open, finished };
  void finish(const std::string& error);

  Loop& loop_;
  State state_ = State::none;
  TransportEvents events_;
  std::uint64_t generation_ = 0;
  std::vector<std::string> attempts_;
  std::vector<std::string> sent_;
  bool failCreation_ = false;
  int opened_ = 0;
};

}  // namespace velmork
