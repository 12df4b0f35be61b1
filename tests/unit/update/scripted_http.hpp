#pragma once
// BlockingHttp for tests: answers by address from a table and records every request.
// Checks may run on several pool threads at once, so recording is locked.
#include <map>
#include <mutex>

#include "update/update_check.hpp"

namespace velmork::update::testing {

class ScriptedHttp final : public BlockingHttp {
 public:
  HttpOutcome get(HttpRequest request, std::stop_token) override {
    {
      std::lock_guard lock(recording_);
      requests.push_back(request);
    }
    auto found = answers.find(request.url);
    if (found == answers.end()) return HttpOutcome::failed("connect: Connection refused");
    return found->second;
  }
  std::map<std::string, HttpOutcome> answers;
  std::vector<HttpRequest> requests;

 private:
  std::mutex recording_;
};

inline std::string header(const HttpRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return {};
}

}  // namespace velmork::update::testing
