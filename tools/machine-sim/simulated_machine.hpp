#pragma once
// The machine controller as the console sees it: answers every console message, streams live
// samples and repetition summaries from the rope model, raises alarms, and obeys the control
// channel. No networking here: frames go out through `send`, connections are dropped through
// `drop`, timers run on the loop.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/loop.hpp"
#include "rope_model.hpp"

namespace velmork::sim {

struct MachineOptions {
  double rate = 50;        // live samples per second
  double tempo = 1;        // how many times faster than life the member moves
  // Each live sample carries `sentAt`: the wall clock (ms since the epoch, to the µs) just before
  // it is written, for measuring how long a frame takes to reach the screen.
  bool stamp = false;
  std::uint32_t seed = 1;
  bool autoMember = true;  // the member trains on their own once a set has started
  // How long the member takes to reach a starting point during calibration.
  std::int64_t calibrationMs = 1500;
  // One line on the standard output per console message and control command (for the demo).
  bool printTraffic = false;
};

class SimulatedMachine {
 public:
  static constexpr double maxRate = 5000;
  static constexpr double maxTempo = 50;
  static constexpr std::size_t trafficCapacity = 20000;

  SimulatedMachine(Loop& loop, MachineOptions options, std::function<void(const std::string&)> send,
                   std::function<void()> drop);
  ~SimulatedMachine();

  // A console connected or left (the count of open console connections).
  void connectionsChanged(int open);
  void onConsoleMessage(const std::string& text);

  // The control channel: a command name and its arguments; the reply is a JSON record with
  // `ok` and, on failure, `error`.
  Json control(const std::string& command, const std::map<std::string, std::string>& args);

  struct TrafficEntry {
    std::int64_t time;
    std::string text;
  };
  const std::deque<TrafficEntry>& traffic() const { return traffic_; }

 private:
  enum class SetState { idle, calibrating, running, paused };
  enum class Answer { normal, failed, failed2, none };

  void send(const Json& message);
  void sendRaw(const std::string& text);
  bool silent() const;
  void restartStream();
  void streamTick();
  void emitSample();

  void onStartTraining(const Json& message);
  void onStartTrainingCheck();
  void calibrationStep(int step);
  void started();
  void onCloseTraining(const Json& message, bool check);
  void replyStart(const std::string& result, std::optional<double> data = std::nullopt);
  Json resultRows(const Json& deleted, const Json& goal) const;

  Loop& loop_;
  MachineOptions options_;
  std::function<void(const std::string&)> send_;
  std::function<void()> drop_;
  RopeModel rope_;
  std::mt19937 random_;

  int connections_ = 0;
  std::optional<TimerId> streamTimer_;
  std::int64_t streamStart_ = 0;
  std::uint64_t framesThisRun_ = 0;
  std::int64_t dataIndex_ = 0;
  std::uint64_t framesSent_ = 0;
  std::uint64_t movingSent_ = 0;
  std::int64_t silentUntil_ = 0;

  SetState state_ = SetState::idle;
  int calibrationStep_ = 0;  // 1..4 while calibrating; the prompt last sent
  std::optional<TimerId> calibrationTimer_;
  Answer nextStartAnswer_ = Answer::normal;
  // The next pause's results are kept back until released: a machine slow to answer a pause.
  bool holdPauseReply_ = false;
  std::optional<Json> heldPauseReply_;
  Answer nextEndAnswer_ = Answer::normal;
  bool startSilenced_ = false;
  bool endSilenced_ = false;
  Json settings_ = Json::object();
  Json lastResults_;
  std::vector<RepetitionRecord> repetitions_;
  std::vector<std::string> alarms_;
  // Live-sample fields reported as a fixed value instead of the rope's (`/control/report`).
  std::map<std::string, double> reported_;
  bool alarmsChanged_ = false;
  std::deque<TrafficEntry> traffic_;
};

}  // namespace velmork::sim
