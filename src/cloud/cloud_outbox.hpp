#pragma once
// Cloud calls that carry a member's training results. Each is kept in local state before it is
// sent and forgotten only once the service has answered it (a refusal is an answer too); a
// call that got no answer (no connection, time-out, a 5xx status) is sent again at the next
// start and periodically while the console runs, in the order the calls were made.
#include <cstdint>
#include <set>

#include "cloud/cloud_client.hpp"
#include "core/async_scope.hpp"
#include "core/local_state.hpp"

namespace velmork {

class CloudOutbox {
 public:
  static constexpr std::int64_t retryPeriodMs = 60000;
  // Beyond this many waiting calls the oldest is dropped (and logged), so a service that never
  // comes back cannot grow local state without end.
  static constexpr std::size_t capacity = 200;

  CloudOutbox(Loop& loop, CloudClient& client, LocalState& state);

  // Keeps the call, then sends it. `done` hears the first attempt's result only.
  void send(const CloudCall& call, CloudDone done = {});
  // Sends what an earlier run left waiting and starts the periodic retry.
  void start();
  // Sends every waiting call that is not on its way now.
  void flush();

  std::size_t waiting();

  // Whether a result means the service has the call: anything but no reply or a 5xx status.
  static bool answered(const CloudResult& result);

 private:
  void attempt(const Json& entry, CloudDone done);
  void forget(std::int64_t id);

  Loop& loop_;
  CloudClient& client_;
  LocalState& state_;
  std::set<std::int64_t> inFlight_;
  std::int64_t nextId_ = 1;
  AsyncScope scope_;  // last: ends first
};

}  // namespace velmork
