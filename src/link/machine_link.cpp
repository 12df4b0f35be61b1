/*
 * Holds one transport connection and passes JSON messages over it in both directions. Transport
 * events enter through the handle methods, which update the connection flags and the store and
 * then call the listeners; a close or an error can arm the one-shot timer that drives the retry
 * loop. Outgoing messages are stamped and recorded first, then transmitted, or queued until the
 * first open together with reconnect and close requests. The outcome of an attempt is posted to
 * the loop, so whoever waits for it runs after the event that decided it.
 */
#include "link/machine_link.hpp"

#include <cmath>
#include <utility>

#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/time_format.hpp"
#include "link/live_store.hpp"

namespace velmork {
namespace {

// Without a text the `what` key is absent, so open and close listeners get a record with `type`
// alone.
Json eventPayload(const char* type, const std::string& what = {}) {
  Json payload = Json::object();
  payload["type"] = type;
  if (!what.empty()) payload["what"] = what;
  return payload;
}

}  // namespace

LinkOptions MachineLink::consoleOptions(std::string url) {
  LinkOptions options;
  options.url = std::move(url);
  options.interValTime = 5000;
  options.maxInterValCount = 5;
  return options;
}

// A retry period of zero or less falls back to 5000 ms, which keeps the retry timer from firing
// without a pause.
MachineLink::MachineLink(Loop& loop, MachineTransport& transport, LiveStore& store, LocalState& state,
                         LinkOptions options)
    : loop_(loop),
      transport_(transport),
      store_(store),
      state_(state),
      url_(std::move(options.url)),
      interValTime_(options.interValTime > 0 ? options.interValTime : 5000),
      maxInterValCount_(options.maxInterValCount) {
  // A first attempt that cannot even be created (a malformed address) raises no events, so
  // the retry loop is started here; otherwise the link would never try again.
  if (!attempt([](bool) {})) hbDetection();
}

MachineLink::~MachineLink() {
  // Ended first: closing the transport must not reach a half-destroyed client.
  scope_.end();
  stopTime_.stop();
  transport_.close();
}

// The claim number rises on removal too, so after an empty function has been passed no earlier
// claim matches any more.
std::uint64_t MachineLink::onMsg(LinkListener listener) {
  messageListener_ = listener ? std::make_shared<const LinkListener>(std::move(listener)) : nullptr;
  return ++messageClaim_;
}

void MachineLink::releaseMsg(std::uint64_t claim) {
  if (claim == messageClaim_) messageListener_ = nullptr;
}

// ---- connection attempts -------------------------------------------------------------------

bool MachineLink::attempt(Settle settle) {
  if (pendingAttempt_) {
    // The attempt being replaced will never report; it counts as "no", after this call.
    Settle replaced = std::move(pendingSettle_);
    pendingAttempt_.reset();
    if (replaced) {
      scope_.post([replaced = std::move(replaced)] { replaced(false); });
    }
  }
  TransportEvents events;
  events.onOpen = scope_.guard([this] { handleOpen(); });
  events.onMessage = scope_.guard([this](std::string text) { handleMessage(text); });
  events.onError = scope_.guard([this](std::string what) { handleError(what); });
  events.onClose = scope_.guard([this] { handleClose(); });
  setOpen(false);  // opening replaces whatever connection there was
  std::string error;
  if (!transport_.open(url_, std::move(events), error)) {
    log::warn("machine link: cannot connect to \"" + url_ + "\": " + error);
    return false;
  }
  pendingAttempt_ = ++attemptSequence_;
  pendingSettle_ = std::move(settle);
  return true;
}

// Reports a pending attempt once. The pending mark is cleared before the outcome is posted, so the
// close of a connection that had opened finds nothing pending and sends no second outcome.
void MachineLink::settleAttempt(bool yes) {
  if (!pendingAttempt_) return;
  Settle settle = std::move(pendingSettle_);
  pendingAttempt_.reset();
  // Whoever waits for the attempt goes on after the event has been handled in full, so that a
  // reconnect's "onReload" comes after the open's "success".
  if (settle) {
    scope_.post([settle = std::move(settle), yes] { settle(yes); });
  }
}

// ---- connection events ---------------------------------------------------------------------

void MachineLink::handleOpen() {
  // Raised first because `mustDefer` holds while the count is 0: from here on, requests made by
  // the listeners called below go out directly, unless the queue still holds something. The queue
  // itself is drained before those listeners run, so older messages leave ahead of theirs.
  ++concatCount_;
  setOpen(true);
  runDeferred(true);
  isRconnectIng_ = false;
  isconnect_ = true;
  interValCount_ = 0;
  uniColse_ = false;
  settleAttempt(true);
  log::info("onOpen");
  setStatus("success");
  callAll(openListeners_, eventPayload("open"), *this);
}

void MachineLink::handleMessage(const std::string& text) {
  // Counted before parsing, so frames that are dropped below still add to the message rate.
  messageRate_.count(loop_.now());
  auto message = parseJson(text);
  if (!message || !message->is_object()) {
    log::warn("machine link: dropped a frame that is not a JSON object (" + std::to_string(text.size()) + " bytes)");
    return;
  }
  if (!bookkeeping(text, *message)) return;
  // The local pointer keeps the listener alive while it runs, even if it replaces or removes
  // itself through `onMsg` or `releaseMsg`.
  if (auto listener = messageListener_) (*listener)(*message, *this);
}

void MachineLink::handleClose() {
  isconnect_ = false;
  setOpen(false);
  settleAttempt(false);
  // When a retry's own attempt closes, the outcome posted above counts the failure and arms the
  // timer again. Returning here keeps the close listeners and the "onClose" status from being
  // repeated for each failed retry.
  if (isRconnectIng_) return;
  hbDetection();
  log::info("onClose");
  setStatus("onClose");
  callAll(closeListeners_, eventPayload("close"), *this);
}

void MachineLink::handleError(const std::string& what) {
  // The connection is finished once it has failed: without this a connection that breaks
  // while open would leave the retry loop stopped at its "still connected" step, and the
  // close that follows starts no loop either because a retry is then marked as under way.
  isconnect_ = false;
  setOpen(false);
  transport_.close();
  log::warn("onError " + what + " (" + url_ + ")");
  setStatus("onError");
  callAll(errorListeners_, eventPayload("error", what), *this);
  isRconnectIng_ = true;
  hbDetection();
}

// ---- retry loop ----------------------------------------------------------------------------

void MachineLink::hbDetection() {
  if (uniColse_) return;
  // Stopping before starting leaves one timer however often this is called: an error followed by
  // its close moves the next tick back instead of adding a second one.
  stopTime_.stop();
  if (isconnect_) return;
  stopTime_.start(interValTime_, [this] { retryTick(); });
}

void MachineLink::retryTick() {
  whenWaitingSettled([this](bool reconnected) {
    if (reconnected) return;
    isRconnectIng_ = true;
    const bool created = attempt([this](bool opened) {
      if (opened) return;
      // Counts failed attempts since the last open, which sets it back to 0. With a period of 5000
      // ms, an attempt that closes 1 s after it began is followed by the next tick about 6 s after
      // that beginning.
      ++interValCount_;
      hbDetection();
    });
    // The settle above never runs for an attempt that could not be created, so the timer is armed
    // here or the loop would end. `interValCount_` stays as it was in this case.
    if (!created) hbDetection();
  });
}

void MachineLink::whenWaitingSettled(std::function<void(bool)> next) {
  if (waiting_) {
    next(*waiting_);
    return;
  }
  waitingContinuation_ = std::move(next);
}

void MachineLink::settleWaiting(bool yes) {
  waiting_ = yes;
  // The slot is emptied before the call, so a continuation that stores another one does not have
  // it wiped afterwards.
  if (auto next = std::move(waitingContinuation_)) {
    waitingContinuation_ = nullptr;
    next(yes);
  }
}

// ---- requests ------------------------------------------------------------------------------

void MachineLink::nrconnect() {
  loop_.checkSequence("the machine link");
  if (mustDefer()) {
    waitDep_.push_back({Deferred::Kind::reconnect, {}});
    return;
  }
  runNrconnect();
}

void MachineLink::runDeferred(bool insideOpen) {
  while (!waitDep_.empty()) {
    Deferred& next = waitDep_.front();
    if (next.kind == Deferred::Kind::send) {
      std::string text = std::move(next.text);
      waitDep_.pop_front();
      transmit(text);
      continue;
    }
    // Take a queue of a send and then a reconnect: the send leaves during the open event, while
    // the reconnect waits for a posted turn. Requests made in between line up behind it, because
    // `mustDefer` also holds while the queue is not empty.
    if (insideOpen) {
      scope_.post([this] { runDeferred(false); });
      return;
    }
    // Copied because `next` refers into the queue and `pop_front` destroys that entry.
    const Deferred::Kind kind = next.kind;
    waitDep_.pop_front();
    if (kind == Deferred::Kind::reconnect) runNrconnect();
    else runNclose();
  }
}

void MachineLink::runNrconnect() {
  // Empty means undecided: a retry tick that comes now stores its continuation, and
  // `settleWaiting` later hands it the outcome.
  waiting_.reset();
  // The new attempt drops the current connection without its events reaching us.
  isconnect_ = false;
  auto finish = [this](bool yes) {
    log::info("onReload");
    setStatus("onReload");
    callAll(reloadListeners_, Json(yes), *this);
    settleWaiting(yes);
  };
  // `attempt` gets a copy, so `finish` can still be called here. An attempt that cannot be created
  // thus also reaches the reload listeners, with false, and releases a waiting retry.
  if (!attempt(finish)) finish(false);
}

void MachineLink::nclose() {
  loop_.checkSequence("the machine link");
  if (mustDefer()) {
    waitDep_.push_back({Deferred::Kind::close, {}});
    return;
  }
  runNclose();
}

void MachineLink::runNclose() {
  // Set before the transport is closed: `hbDetection` arms nothing while it holds, so a close
  // event that follows starts no retry. The next open clears it.
  uniColse_ = true;
  // An armed retry would otherwise still fire once after an explicit close.
  stopTime_.stop();
  setOpen(false);
  transport_.close();
}

void MachineLink::setSocketUrl(const std::string& url) {
  loop_.checkSequence("the machine link");
  // An empty address leaves both the connection and the old address alone. Any other drops the
  // connection, and the new address is used from the next attempt on; this method starts none
  // itself.
  if (url.empty()) return;
  setOpen(false);
  transport_.close();
  url_ = url;
}

void MachineLink::nsend(Json message) {
  loop_.checkSequence("the machine link");
  if (!message.is_object()) {
    log::warn("machine link: dropped an outgoing message that is not an object");
    return;
  }
  // Overwriting a key of an ordered record keeps its place; a new key goes last.
  message["userId"] = state_.getUserId();
  if (auto planId = state_.getPlanId()) message["planId"] = std::move(*planId);

  std::string text = toText(message);
  const Json& dataType = field(message, "dataType");
  const std::int64_t now = loop_.wallNow();
  const std::string stamp = clockStamp(now);
  // Recorded before the choice to queue or transmit, so a message that waits for the first open
  // carries the time it was asked for, not the time it left.
  monitor_.add({"sendSocket", textOr(dataType), text, stamp});
  store_.mutateGlobal([&](GlobalModule& global) { global.addSocketLog(stamp + "_" + text); });

  if (mustDefer()) {
    waitDep_.push_back({Deferred::Kind::send, std::move(text)});
    return;
  }
  transmit(text);
}

void MachineLink::transmit(const std::string& text) {
  std::string error;
  // A frame that fails here is not queued again; the sender learns of it only through the log and
  // the store's open flag.
  if (transport_.send(text, error)) return;
  log::warn("sendSocketMessage-fail " + error);
  setOpen(false);
  isRconnectIng_ = true;
  hbDetection();
}

// ---- bookkeeping ---------------------------------------------------------------------------

bool MachineLink::bookkeeping(const std::string& text, const Json& message) {
  const Json& dataTypeValue = field(message, "dataType");
  const std::string dataType = textOr(dataTypeValue);
  const bool isStatusInfo = dataType == "StatusInfo";
  const bool isPlanInfo = dataType == "PlanInfo";
  const Json& data = field(message, "data");
  const Json& rule = field(data, "rule");
  // Dropped before anything is filed: such a frame does not even count for "heart", and the
  // message listener is not called for it.
  if ((isStatusInfo || isPlanInfo) && !rule.is_object()) {
    log::warn("machine link: dropped a " + dataType + " without data.rule");
    return false;
  }

  const std::int64_t now = loop_.wallNow();
  store_.mutateGlobal([&](GlobalModule& global) {
    if (isStatusInfo) {
      if (auto position = readNumber(field(rule, "realPos"))) global.setRealPos(*position);
    }
    // Any frame that gets this far is a sign of life, whatever its type, even one without a
    // `dataType`.
    global.socketTime("heart", now);
    if (isPlanInfo) {
      global.socketTime("PlanInfo", now, integerOr(field(rule, "countPlan"), 0, Rounding::nearest));
    } else if (isStatusInfo) {
      // Either direction counts as moving; a flag that is missing counts as 0.
      const bool moving = numberOr(field(rule, "isIn"), 0) != 0 || numberOr(field(rule, "isOut"), 0) != 0;
      global.socketTime("StatusInfo", now, 0, moving);
    } else if (!dataType.empty()) {
      global.socketTime(dataType, now);
    }
    // A status that carries an alarm field also counts as a "DeviceStatus" arrival, even if the
    // field is an empty list.
    if (isStatusInfo && !field(data, "alarm").is_null()) global.socketTime("DeviceStatus", now);
    // Status and device-status frames stay out of the traffic log; all others go in with their
    // time stamp in front.
    if (!isStatusInfo && dataType != "DeviceStatus") global.addSocketLog(clockStamp(now) + "_" + text);
  });
  if (dataType == "startTraining" || dataType == "closeTraining") {
    monitor_.add({"receiveSocket", dataType, text, clockStamp(now)});
  }
  return true;
}

void MachineLink::setOpen(bool open) {
  // One failure can pass through several handlers that each report the link as down; an unchanged
  // value does not touch the store.
  if (store_.global().socketOpen() == open) return;
  store_.mutateGlobal([&](GlobalModule& global) { global.setSocketOpen(open); });
}

void MachineLink::setStatus(const char* status) {
  store_.mutateGlobal([&](GlobalModule& global) { global.socketStatus(status, loop_.wallNow()); });
}

void MachineLink::callAll(std::vector<LinkListener>& listeners, const Json& payload, MachineLink& link) {
  // A listener may add listeners; walk a copy.
  auto copy = listeners;
  // Because of the copy, a listener added during this walk is first called for the next event.
  for (auto& listener : copy) {
    if (listener) listener(payload, link);
  }
}

}  // namespace velmork
