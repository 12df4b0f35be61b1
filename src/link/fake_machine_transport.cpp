/*
 * Plays a machine connection in memory, with the test acting as the controller. open() records the
 * address and starts a new generation, accept() moves connecting to open, and text is sent or
 * delivered only while open. The controller's methods run the handlers before they return, whereas
 * close() posts its event, so the loop has to run before onClose is seen.
 */
#include "link/fake_machine_transport.hpp"

#include "link/machine_url.hpp"

namespace velmork {

bool FakeMachineTransport::open(const std::string& url, TransportEvents events, std::string& error) {
  attempts_.push_back(url);
  ++generation_;
  state_ = State::none;
  events_ = {};
  if (failCreation_ || !parseMachineUrl(url)) {
    error = "malformed address";
    return false;
  }
  events_ = std::move(events);
  state_ = State::connecting;
  return true;
}

bool FakeMachineTransport::send(std::string text, std::string& error) {
  if (state_ != State::open) {
    error = "connection is not open";
    return false;
  }
  sent_.push_back(std::move(text));
  return true;
}

void FakeMachineTransport::close() {
  if (state_ != State::connecting && state_ != State::open) return;
  state_ = State::finished;
  // The close event comes after the call that asked for it, as on a real connection.
  auto onClose = events_.onClose;
  const auto generation = generation_;
  // An open() before the loop gets here raises generation_, so the old connection's close event is
  // dropped instead of reaching the new attempt.
  loop_.post([this, onClose, generation] {
    if (generation == generation_ && onClose) onClose();
  });
}

void FakeMachineTransport::accept() {
  if (state_ != State::connecting) return;
  state_ = State::open;
  ++opened_;
  if (events_.onOpen) events_.onOpen();
}

void FakeMachineTransport::deliver(const std::string& text) {
  if (state_ != State::open) return;
  if (text.size() > maxMachineFrameBytes) {
    finish("message too big");
    return;
  }
  if (events_.onMessage) events_.onMessage(text);
}

void FakeMachineTransport::refuse(const std::string& what) {
  if (state_ != State::connecting) return;
  finish(what);
}

void FakeMachineTransport::breakConnection(const std::string& what) {
  if (state_ != State::open) return;
  finish(what);
}

void FakeMachineTransport::peerClose() {
  if (state_ != State::open) return;
  state_ = State::finished;
  auto events = events_;
  if (events.onClose) events.onClose();
}

void FakeMachineTransport::finish(const std::string& error) {
  state_ = State::finished;
  // onError may call open(), which replaces events_ and generation_. The copies keep the running
  // handlers alive and hold back the old onClose. As state_ is already finished, a close() from
  // onError posts no second close event.
  const auto generation = generation_;
  auto events = events_;
  if (events.onError) events.onError(error);
  if (generation == generation_ && events.onClose) events.onClose();
}

}  // namespace velmork
