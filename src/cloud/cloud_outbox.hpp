#pragma once
// Cloud calls that carry a member's training results. Each is kept in local state before it is
// sent, together with the member it belongs to and the session token it was made in, and goes
// out only ever in that member's session: never in the session of whoever is at the console
// later, never as a visitor. A call is forgotten once the service took it (a JSON reply with
// `success` true). Whatever does not show that (no connection, time-out, 5xx, 429, a reply that
// is not JSON, a 204) keeps the call: it is sent again after a back-off that grows with each
// unanswered try (or when the service's Retry-After says), at the next start and at every change
// of who is signed in, in the order the calls were made. A call the service refused for its
// session waits for its member's next sign-in and then goes in the new session; one refused for
// any other reason is moved to a kept list of undeliverable calls, with the reply.
// Nothing a retry brings back is shown at the console.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "cloud/cloud_client.hpp"
#include "core/async_scope.hpp"
#include "core/local_state.hpp"

namespace velmork {

class CloudOutbox {
 public:
  // Unanswered tries wait firstRetryMs, then twice as long each time, up to maxRetryMs.
  static constexpr std::int64_t firstRetryMs = 60000;
  static constexpr std::int64_t maxRetryMs = 15 * 60000;
  // A Retry-After is honoured up to this; a longer one is read as this.
  static constexpr std::int64_t maxRetryAfterMs = 60 * 60000;
  // Beyond this many waiting calls the oldest is dropped (and logged), so a service that never
  // comes back cannot grow local state without end.
  static constexpr std::size_t capacity = 200;
  // Undeliverable calls kept for a look by hand; beyond this the oldest goes (logged).
  static constexpr std::size_t undeliverableCapacity = 50;

  CloudOutbox(Loop& loop, CloudClient& client, LocalState& state);
  ~CloudOutbox();
  CloudOutbox(const CloudOutbox&) = delete;
  CloudOutbox& operator=(const CloudOutbox&) = delete;

  // What else the write that keeps a call does. `activePlan`: the call closes the active plan,
  // and `planInfo` is cleared in the same transaction, so a console stopped at any moment has
  // either the plan and no close, or the close and no plan (never both: the home screen would
  // close the plan a second time).
  enum class Ends { nothing, activePlan };

  // Keeps the call for the member signed in now and sends it in that member's session. `done`
  // hears the first attempt's result only. With nobody signed in nothing is kept or sent and
  // `done` hears a failure.
  void send(const CloudCall& call, CloudDone done = {}, Ends ends = Ends::nothing);
  // Keeps the call for member `userId`: sent at once when that member is signed in now, else it
  // waits for the member's next sign-in.
  void sendFor(std::int64_t userId, const CloudCall& call, Ends ends = Ends::nothing);
  // Sends what an earlier run left waiting and starts the periodic retry.
  void start();
  // Sends every waiting call that is not on its way now and has a session to go in.
  void flush() { flush(false); }

  std::size_t waiting();

  // What a reply means for the call that brought it.
  enum class Verdict {
    taken,            // the service has it
    retry,            // nothing shows it was taken: sent again
    waitForSignIn,    // refused for its session
    undeliverable,    // refused for a reason a new try cannot mend
  };
  static Verdict verdict(const CloudResult& result);
  // The wait after `failures` unanswered tries in a row (1 for the first).
  static std::int64_t retryDelayMs(int failures);
  // A Retry-After value (seconds, or an HTTP date against `wallNowMs`) as a wait in ms.
  static std::optional<std::int64_t> retryAfterMs(std::string_view value, std::int64_t wallNowMs);

 private:
  // `againIfOnItsWay`: a call on its way now goes again as soon as that attempt ends unanswered.
  void flush(bool againIfOnItsWay);
  Json keep(std::int64_t userId, const CloudCall& call, Ends ends);
  void attempt(const Json& entry, CloudCallOptions options, CloudDone done);
  void settle(std::int64_t id, const CloudResult& result);
  void scheduleRetry(std::int64_t id, const CloudResult& result, bool againNow);
  void retryNow(std::int64_t id);
  void dropRetry(std::int64_t id);
  void waitForSignIn(std::int64_t id);
  void moveToUndeliverable(std::int64_t id, const CloudResult& result);
  // Gives calls waiting for the member signed in now that member's current session.
  void adoptSession();
  void forget(std::int64_t id);
  // Writes the list through; false (and remembered) when local state could not keep it.
  bool store(const Json& list);

  Loop& loop_;
  CloudClient& client_;
  LocalState& state_;
  std::set<std::int64_t> inFlight_;
  // Calls that were on their way when who is signed in changed: should that attempt get no
  // answer, they go again at once rather than a period later.
  std::set<std::int64_t> againAfter_;
  struct Retry {
    int failures = 0;
    TimerId timer = 0;
    std::int64_t heldUntil = 0;  // loop time before which the service asked not to be called
  };
  std::map<std::int64_t, Retry> retries_;
  std::int64_t nextId_ = 1;
  bool stored_ = true;  // whether the last write of the list was kept
  std::size_t sessionListener_ = 0;
  AsyncScope scope_;  // last: ends first
};

}  // namespace velmork
