#pragma once
// The updater's network: the console's HTTP client (HTTPS with certificate and host-name
// checks; plain http to loopback only) on a loop and thread of the updater's own, so that
// update traffic never waits behind, or holds up, the console thread.
#include <memory>

#include "update/update_check.hpp"

namespace velmork::update {

class LoopHttp final : public BlockingHttp {
 public:
  LoopHttp();
  ~LoopHttp() override;
  HttpOutcome get(HttpRequest request, std::stop_token stop) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmork::update
