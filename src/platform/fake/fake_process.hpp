/*
 * Implements process control by noting requests in public lists and returning at once. A test sets
 * `refuseStart` and `tasks` beforehand and reads the lists afterwards.
 */
#pragma once
// ProcessControl for tests: records what would have been started; nothing runs, nothing exits.
#include <set>

#include "platform/process.hpp"

namespace velmork {

class FakeProcessControl final : public ProcessControl {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> arguments;
  };
  struct Waiter {
    std::vector<std::string> command;
    std::filesystem::path relaunch;
  };

  std::filesystem::path programPath() override { return program; }
  std::optional<std::string> start(const std::string& p, const std::vector<std::string>& arguments) override {
    // An error text means failure and an empty optional success. A refused request is not
    // recorded, so the lists hold only accepted ones.
    if (refuseStart) return "refused";
    started.push_back({p, arguments});
    return std::nullopt;
  }
  std::optional<std::string> startWaiter(const std::vector<std::string>& command,
                                         const std::filesystem::path& relaunch) override {
    if (refuseStart) return "refused";
    waiters.push_back({command, relaunch});
    return std::nullopt;
  }
  bool scheduledTaskExists(const std::string& name) override { return tasks.count(name) > 0; }
  // Does not consult `tasks`, so a name that `scheduledTaskExists` denies is still recorded.
  std::optional<std::string> runScheduledTask(const std::string& name) override {
    if (refuseStart) return "refused";
    tasksRun.push_back(name);
    return std::nullopt;
  }
  // Returns to the caller, so code after the call keeps running and several codes can collect.
  void exitNow(int code) override { exitCodes.push_back(code); }

  std::filesystem::path program = "/opt/velmork/velmork";
  bool refuseStart = false;
  std::set<std::string> tasks;
  std::vector<Started> started;
  std::vector<Waiter> waiters;
  std::vector<std::string> tasksRun;
  std::vector<int> exitCodes;
};

}  // namespace velmork
