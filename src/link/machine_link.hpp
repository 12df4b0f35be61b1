#pragma once
// `$Socket`: the console's one client of the machine controller. It owns the connection, adds
// the member and plan identity to every outgoing message, keeps the traffic record, files
// arrival times and the rope position in the live-data store, hands each incoming message to
// the one screen that listens, and rebuilds the connection when it fails.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_scope.hpp"
#include "core/json.hpp"
#include "core/loop.hpp"
#include "core/rate_meter.hpp"
#include "core/timer.hpp"
#include "link/machine_transport.hpp"
#include "link/monitor_data.hpp"

namespace velmork {

class LiveStore;
class LocalState;
class MachineLink;

// A listener gets the event's payload and the client: for onMsg the parsed message, for
// onReload the outcome (true for "yes"), for the others a record {type, what}.
using LinkListener = std::function<void(const Json& payload, MachineLink& link)>;

struct LinkOptions {
  std::string url;                // empty: the default address
  std::int64_t interValTime = 5000;
  std::int64_t maxInterValCount = 10;
};

class MachineLink {
 public:
  // The console's instance: retry every 5000 ms, maximum count 5.
  static LinkOptions consoleOptions(std::string url);

  // Starts the first connection attempt at once.
  MachineLink(Loop& loop, MachineTransport& transport, LiveStore& store, LocalState& state, LinkOptions options);
  ~MachineLink();
  MachineLink(const MachineLink&) = delete;
  MachineLink& operator=(const MachineLink&) = delete;

  // Completes `message` (an object with `dataType`) with the envelope, records and sends it.
  void nsend(Json message);
  void nclose();
  void nrconnect();
  const std::string& getSocketUrl() const { return url_; }
  void setSocketUrl(const std::string& url);

  // `eventPatch`: onMsg replaces the one message listener (an empty function removes it);
  // the others append. onMsg answers a claim that `releaseMsg` takes back only while no later
  // onMsg has replaced it, so a screen that goes after its successor was built leaves the
  // successor's listener in place.
  void onOpen(LinkListener listener) { openListeners_.push_back(std::move(listener)); }
  std::uint64_t onMsg(LinkListener listener);
  void releaseMsg(std::uint64_t claim);
  void onClose(LinkListener listener) { closeListeners_.push_back(std::move(listener)); }
  void onError(LinkListener listener) { errorListeners_.push_back(std::move(listener)); }
  void onReload(LinkListener listener) { reloadListeners_.push_back(std::move(listener)); }
  // Kept for callers that listen for it; no rule raises it (retries never end).
  void onRdFinsh(LinkListener listener) { finishedListeners_.push_back(std::move(listener)); }

  // The client record and its state, for diagnostics and tests.
  bool isconnect() const { return isconnect_; }
  bool uniColse() const { return uniColse_; }
  std::int64_t interValTime() const { return interValTime_; }
  std::int64_t maxInterValCount() const { return maxInterValCount_; }
  std::int64_t InterValCount() const { return interValCount_; }
  std::int64_t concatCount() const { return concatCount_; }
  std::size_t waitDepSize() const { return waitDep_.size(); }
  bool isRconnectIng() const { return isRconnectIng_; }
  // Nothing while an nrconnect is running, else its outcome ("no" before the first).
  std::optional<bool> waiting() const { return waiting_; }
  bool retryArmed() const { return stopTime_.isRunning(); }
  bool hasMessageListener() const { return messageListener_ != nullptr; }
  // How fast the machine's messages come now, in messages a second (0 after a quiet spell).
  double messagesPerSecond() const { return messageRate_.perSecond(loop_.now()); }

  MonitorDataList& monitorDataList() { return monitor_; }
  const MonitorDataList& monitorDataList() const { return monitor_; }

 private:
  using Settle = std::function<void(bool yes)>;

  // A connection attempt; false when it could not even be created (then `settle` never runs).
  bool attempt(Settle settle);
  void settleAttempt(bool yes);

  void handleOpen();
  void handleMessage(const std::string& text);
  void handleClose();
  void handleError(const std::string& what);

  void hbDetection();
  void retryTick();
  void whenWaitingSettled(std::function<void(bool yes)> next);
  void settleWaiting(bool yes);
  void runNrconnect();
  void runNclose();

  // Requests made before the first open, or while earlier ones still wait, run in call order.
  struct Deferred {
    enum class Kind { send, reconnect, close } kind;
    std::string text;  // the frame of a send
  };
  bool mustDefer() const { return concatCount_ == 0 || !waitDep_.empty(); }
  // Runs the waiting requests in order. Inside an open event, a reconnect or close (and all
  // after it) is left for a turn of the loop, once that open has been handled in full.
  void runDeferred(bool insideOpen);
  void setOpen(bool open);
  // Incoming bookkeeping; false when the frame cannot be used at all.
  bool bookkeeping(const std::string& text, const Json& message);
  void setStatus(const char* status);
  void transmit(const std::string& text);
  static void callAll(std::vector<LinkListener>& listeners, const Json& payload, MachineLink& link);

  Loop& loop_;
  RateMeter messageRate_;
  MachineTransport& transport_;
  LiveStore& store_;
  LocalState& state_;

  std::string url_;
  bool isconnect_ = false;
  bool uniColse_ = false;
  std::int64_t interValTime_;
  std::int64_t maxInterValCount_;
  std::int64_t interValCount_ = 0;

  std::int64_t concatCount_ = 0;
  std::deque<Deferred> waitDep_;
  bool isRconnectIng_ = false;
  std::optional<bool> waiting_ = false;
  std::function<void(bool)> waitingContinuation_;
  OneShotTimer stopTime_{loop_};

  std::uint64_t attemptSequence_ = 0;
  std::optional<std::uint64_t> pendingAttempt_;
  Settle pendingSettle_;

  std::vector<LinkListener> openListeners_, closeListeners_, errorListeners_, reloadListeners_, finishedListeners_;
  std::shared_ptr<const LinkListener> messageListener_;
  std::uint64_t messageClaim_ = 0;
  MonitorDataList monitor_;
  // Last: posted work and transport events do nothing once the client is going.
  AsyncScope scope_{loop_};
};

}  // namespace velmork
