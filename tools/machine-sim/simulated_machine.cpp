/*
 * Plays the machine's side of the console link. A loop timer drives streamTick, which works out
 * how many samples are due and has emitSample step the rope model, send one live sample and, when
 * a repetition ends, a summary. Console messages enter through onConsoleMessage and move the set
 * between idle, calibrating, running and paused; the repetitions gathered while running are what
 * resultRows later turns into the result table. The control channel changes the same state from
 * the side: it can force answers, hold replies, raise alarms or mute the machine. Outgoing frames
 * pass through sendRaw, which discards them during a silence or with no console connected.
 */
#include "simulated_machine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/log.hpp"
#include "link/machine_messages.hpp"

namespace velmork::sim {
namespace {

// Keeps two decimals: 3.14159 becomes 314.159, then 314, then 3.14.
double rounded(double value) { return std::round(value * 100) / 100; }

// A missing argument gives nullopt, so each caller picks its own default with value_or. Several
// pick one outside the accepted range, which makes a missing argument fail the range check.
std::optional<double> argNumber(const std::map<std::string, std::string>& args, const std::string& name) {
  auto found = args.find(name);
  if (found == args.end()) return std::nullopt;
  return parseNumber(found->second);
}

// A missing argument and an empty one look the same to the caller.
std::string argText(const std::map<std::string, std::string>& args, const std::string& name) {
  auto found = args.find(name);
  return found == args.end() ? std::string() : found->second;
}

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// Used both for the rule of a new set and for a change during one. The values are passed by
// position, so their order here must match the order RopeParameters takes them in.
RopeParameters ropeParameters(const Json& rule) {
  const ParameterRecord record = ParameterRecord::fromJson(rule);
  return {record.powerIn, record.powerOut, record.speedIn, record.speedOut, record.elasticRatio,
          record.resistanceRatio};
}

}  // namespace

// `options` is copied into options_ rather than moved, and the seed is read from the parameter for
// both the rope and the local generator, so one seed fixes the draws made here.
SimulatedMachine::SimulatedMachine(Loop& loop, MachineOptions options, std::function<void(const std::string&)> send,
                                   std::function<void()> drop)
    : loop_(loop),
      options_(options),
      send_(std::move(send)),
      drop_(std::move(drop)),
      rope_(options.seed),
      random_(options.seed ^ 0x5eedu) {
  // The limits must hold before restartStream, which divides by the rate; emitSample divides by it
  // again for each step. The `rate` and `tempo` commands check against the same upper limits.
  options_.rate = std::clamp(options_.rate, 1.0, maxRate);
  options_.tempo = std::clamp(options_.tempo, 0.1, maxTempo);
  restartStream();
}

// Both timer callbacks capture `this`, so a timer left on the loop would call into a destroyed
// object.
SimulatedMachine::~SimulatedMachine() {
  if (streamTimer_) loop_.cancel(*streamTimer_);
  if (calibrationTimer_) loop_.cancel(*calibrationTimer_);
}

void SimulatedMachine::connectionsChanged(int open) { connections_ = open; }

// Compares loop time, not wall time. The initial silentUntil_ of 0 means no silence has been asked
// for.
bool SimulatedMachine::silent() const { return loop_.now() < silentUntil_; }

// Frames that can't go out are dropped, not queued, and don't count in framesSent_. The rest of
// the machine carries on as if they had been sent.
void SimulatedMachine::sendRaw(const std::string& text) {
  if (silent() || connections_ == 0) return;
  ++framesSent_;
  send_(text);
}

void SimulatedMachine::send(const Json& message) { sendRaw(toText(message)); }

// ---- live stream --------------------------------------------------------------------------

void SimulatedMachine::restartStream() {
  // The start time and frame count are reset together. If 5000 frames had gone out in 100 s at 50
  // Hz and the rate fell to 1 Hz without a reset, only 100 would be due and the stream would stall
  // until the count caught up.
  if (streamTimer_) loop_.cancel(*streamTimer_);
  // Whole milliseconds, at least 1: 50 Hz gives 20 ms, 300 Hz gives 3 ms, and 5000 Hz would give 0
  // and is raised to 1. The period only sets how often streamTick looks; the number of frames
  // comes from elapsed time.
  const auto period = std::max<std::int64_t>(1, static_cast<std::int64_t>(1000 / options_.rate));
  streamStart_ = loop_.now();
  framesThisRun_ = 0;
  streamTimer_ = loop_.interval(period, [this] { streamTick(); });
}

// Counting from the start of the run keeps timer jitter and the rounded period from adding up. At
// 5000 Hz a 1 ms tick finds about five frames due; at 300 Hz some 3 ms ticks find none.
void SimulatedMachine::streamTick() {
  const double elapsed = static_cast<double>(loop_.now() - streamStart_);
  auto due = static_cast<std::uint64_t>(elapsed * options_.rate / 1000.0);
  // After a stall, pick up from now rather than bursting out a backlog.
  const auto burstLimit = static_cast<std::uint64_t>(std::max(1.0, options_.rate / 10));
  // The limit is a tenth of a second of frames, at least one. At 50 Hz that is 5: after a 2 s
  // stall from the start 100 are due, the count jumps to 95 and five are sent.
  if (due > framesThisRun_ + burstLimit) {
    framesThisRun_ = due - burstLimit;
  }
  while (framesThisRun_ < due) {
    // Counted before sending, so the loop ends once the count reaches the number due.
    ++framesThisRun_;
    emitSample();
  }
}

void SimulatedMachine::emitSample() {
  // Sets the member going after a start, and again after a cancelled pause, since neither handler
  // calls pull itself. A count of 0 means pulling without end.
  if (state_ == SetState::running && options_.autoMember && !rope_.wantsToPull()) rope_.pull(0);
  // The step is the simulated time between two samples: tempo 1 at 50 Hz gives 0.02 s, tempo 10
  // gives 0.2 s. The rope moves on even while frames are being discarded.
  RopeModel::Step step = rope_.step(options_.tempo / options_.rate);

  Json message = Json::object();
  message["dataType"] = "StatusInfo";
  // Advances for discarded samples too, so a console sees a gap in the numbers after a silence.
  message["dataIndex"] = dataIndex_++;
  Json data = Json::object();
  // Applied before `moving` is worked out below, so a fixed isIn or isOut also decides what counts
  // as a moving sample.
  for (const auto& [name, value] : reported_) step.rule[name] = value;
  data["rule"] = std::move(step.rule);
  // The list goes out with each sample while an alarm is active. After the last one is cleared,
  // alarmsChanged_ makes one more sample carry an empty list, which tells the console that it is
  // over.
  if (!alarms_.empty() || alarmsChanged_) {
    std::vector<AlarmEntry> entries;
    for (const auto& name : alarms_) entries.push_back({name});
    data["alarm"] = toJson(entries);
    // The flag stays set while the sample can't go out, so the empty list still reaches the
    // console after a silence or a reconnect.
    if (!silent() && connections_ > 0) alarmsChanged_ = false;
  }
  // Must be read before `data` is moved into the message.
  const bool moving = field(data["rule"], "isIn") != 0 || field(data["rule"], "isOut") != 0;
  message["data"] = std::move(data);
  if (options_.stamp) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Dividing microseconds by 1000.0 keeps the fraction: 1234567 µs becomes 1234.567 ms.
    message["sentAt"] = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1000.0;
  }
  // Repeats the test in sendRaw, so that movingSent_ counts samples that really go out.
  if (moving && !silent() && connections_ > 0) ++movingSent_;
  send(message);

  // A repetition that ends while calibrating or paused is ignored. One made in idle, for instance
  // through the `pull` command, is summarised for the console but not kept for the results.
  if (step.finished && (state_ == SetState::running || state_ == SetState::idle)) {
    const RepetitionRecord& r = *step.finished;
    if (state_ == SetState::running) repetitions_.push_back(r);
    Json rule = Json::object();
    rule["countPlan"] = r.countPlan;
    // A real controller sometimes hands the power values over as numeric text.
    const bool asText = std::uniform_int_distribution<int>(0, 9)(random_) < 3;
    auto power = [&](double value) { return asText ? Json(numberText(rounded(value))) : Json(rounded(value)); };
    rule["maxPowerIn"] = power(r.maxPowerIn);
    rule["maxPowerOut"] = power(r.maxPowerOut);
    rule["avgPowerIn"] = power(r.avgPowerIn);
    rule["avgPowerOut"] = power(r.avgPowerOut);
    rule["maxSpeedIn"] = rounded(r.maxSpeedIn);
    rule["maxSpeedOut"] = rounded(r.maxSpeedOut);
    rule["avgSpeedIn"] = rounded(r.avgSpeedIn);
    rule["avgSpeedOut"] = rounded(r.avgSpeedOut);
    rule["maxRfdIn"] = rounded(r.maxRfdIn);
    rule["maxRfdOut"] = rounded(r.maxRfdOut);
    send(Json{{"dataType", "PlanInfo"}, {"data", Json{{"rule", std::move(rule)}}}});
  }
}

// ---- console messages ---------------------------------------------------------------------

void SimulatedMachine::onConsoleMessage(const std::string& text) {
  // Recorded before the silence check and before parsing, so the traffic log also shows messages
  // that get no answer and frames that are not valid JSON.
  traffic_.push_back({loop_.wallNow(), text});
  if (options_.printTraffic) {
    std::printf("console: %.*s\n", static_cast<int>(std::min<std::size_t>(text.size(), 300)), text.c_str());
    std::fflush(stdout);
  }
  while (traffic_.size() > trafficCapacity) traffic_.pop_front();
  // A silent machine does not act on messages either: a start sent now is lost, not delayed.
  if (silent()) return;

  auto message = parseJson(text);
  if (!message || !message->is_object()) {
    log::warn("machine-sim: ignored a console frame that is not a JSON object");
    return;
  }
  const std::string dataType = dataTypeOf(*message);
  const Json& data = field(*message, "data");
  if (dataType == "startTraining") {
    onStartTraining(*message);
  } else if (dataType == "startTrainingCheck") {
    onStartTrainingCheck();
  } else if (dataType == "setStartInEnd" || dataType == "setStartOutEnd") {
    const bool in = dataType == "setStartInEnd";
    // The position is stored whatever the state. If it arrives while the member is still on the
    // way, at step 1 or 3, the timer later overwrites it with its own measurement.
    if (auto position = readNumber(data)) settings_[in ? "startIn" : "startOut"] = *position;
    // Step 2 or 4 means the machine has reported a point and waits for the console. Confirming the
    // inner point leads to step 3, the outer one to step 5, which starts the set.
    if (state_ == SetState::calibrating && calibrationStep_ == (in ? 2 : 4)) calibrationStep(in ? 3 : 5);
  } else if (dataType == "modifyPowerOrSpeed") {
    rope_.setParameters(ropeParameters(data));
  } else if (dataType == "stopTraining") {
    // Only a running set becomes paused, but the rope stops and the results so far are returned in
    // any state.
    if (state_ == SetState::running) state_ = SetState::paused;
    rope_.pause();
    Json reply{{"dataType", "stopTraining"}, {"data", resultRows(data, field(*message, "targetData"))}};
    // The hold serves one pause and is used up here. The results are worked out now, so what is
    // released later shows the set as it stood at the pause.
    if (std::exchange(holdPauseReply_, false)) heldPauseReply_ = std::move(reply);
    else send(reply);
  } else if (dataType == "cancelStopTraining") {
    // No reply is sent. With the automatic member on, the next sample sets the rope pulling again.
    if (state_ == SetState::paused) state_ = SetState::running;
  } else if (dataType == "closeTraining") {
    onCloseTraining(*message, false);
  } else if (dataType == "closeTrainingCheck") {
    onCloseTraining(*message, true);
  } else if (dataType == "modifySetting") {
    if (data.is_object()) {
      // Replaces the settings as a whole, so a key missing from the new object is gone. Outside
      // idle the rope keeps its points; a calibration in progress reads settings_ again when it
      // ends.
      settings_ = data;
      const SettingsRecord setting = SettingsRecord::fromJson(data);
      if (state_ == SetState::idle) rope_.setStartPoints(setting.startIn, setting.startOut);
    }
  } else if (dataType == "tool") {
    rope_.correctOrigin();
  }
}

// Shared by the final answer and the calibration prompts, which differ only in `result`. Without a
// value the `data` key is left out rather than sent as null.
void SimulatedMachine::replyStart(const std::string& result, std::optional<double> data) {
  Json reply = Json::object();
  reply["dataType"] = "startTraining";
  reply["result"] = result;
  if (data) reply["data"] = *data;
  send(reply);
}

// Starting again is accepted in any state and discards the previous set. A forced failure or a
// withheld answer returns before anything of the current set is touched.
void SimulatedMachine::onStartTraining(const Json& message) {
  const Json& data = field(message, "data");
  // A forced answer serves one start; the exchange puts the next one back to normal.
  const Answer answer = std::exchange(nextStartAnswer_, Answer::normal);
  // Remembered until the next start, so that onStartTrainingCheck keeps quiet too and the console
  // can't learn the outcome by asking.
  startSilenced_ = answer == Answer::none;
  endSilenced_ = false;
  if (answer == Answer::none) return;
  if (answer == Answer::failed || answer == Answer::failed2) {
    replyStart(answer == Answer::failed ? "failed" : "failed2");
    return;
  }
  // A timeout left from an earlier calibration would otherwise report a point in the middle of the
  // new set.
  if (calibrationTimer_) loop_.cancel(*calibrationTimer_);
  calibrationTimer_.reset();
  settings_ = field(data, "setting").is_object() ? field(data, "setting") : Json::object();
  const SettingsRecord setting = SettingsRecord::fromJson(settings_);
  rope_.setParameters(ropeParameters(field(data, "rule")));
  rope_.setStartPoints(setting.startIn, setting.startOut);
  rope_.beginSet();
  repetitions_.clear();
  // Keeps a later check from being answered with the results of the set before.
  lastResults_ = nullptr;
  if (setting.startPositionFlag) {
    state_ = SetState::calibrating;
    calibrationStep(1);
  } else {
    started();
  }
}

// Steps 1 and 3 ask for a point, and their timer moves on to 2 or 4, where the machine waits for
// the console. Step 5 falls to the default case, which hands both points to the rope and starts
// the set.
void SimulatedMachine::calibrationStep(int step) {
  calibrationStep_ = step;
  if (calibrationTimer_) loop_.cancel(*calibrationTimer_);
  calibrationTimer_.reset();
  switch (step) {
    case 1:
    case 3:
      replyStart(step == 1 ? "setStartIn" : "setStartOut");
      // The member needs a moment to bring the rope to the point.
      calibrationTimer_ = loop_.timeout(options_.calibrationMs, [this, step] {
        // The timer has fired, so its id is forgotten before anything could try to cancel it.
        calibrationTimer_.reset();
        const double base = step == 1 ? 350 : 900;
        // Gives 320 to 380 for the inner point and 870 to 930 for the outer one.
        const double measured = base + std::uniform_int_distribution<int>(-30, 30)(random_);
        settings_[step == 1 ? "startIn" : "startOut"] = measured;
        calibrationStep_ = step + 1;
        replyStart(step == 1 ? "setStartInEnd" : "setStartOutEnd", measured);
      });
      break;
    default: {
      const SettingsRecord setting = SettingsRecord::fromJson(settings_);
      rope_.setStartPoints(setting.startIn, setting.startOut);
      started();
    }
  }
}

// Reached directly when no calibration is asked for, otherwise from step 5. The state is set
// before the reply, and emitSample starts the member from it.
void SimulatedMachine::started() {
  state_ = SetState::running;
  calibrationStep_ = 0;
  replyStart("success");
}

// Repeats the answer that fits the present state, for a console that missed it. Nothing is
// changed, so asking repeatedly does no harm.
void SimulatedMachine::onStartTrainingCheck() {
  if (startSilenced_) return;
  switch (state_) {
    case SetState::calibrating: {
      // Indexed by calibrationStep_, which runs from 1 to 4 here; the empty entry fills index 0.
      const char* prompts[] = {"", "setStartIn", "setStartInEnd", "setStartOut", "setStartOutEnd"};
      // The two prompts that report a reached point carry its position again, taken from
      // settings_.
      if (calibrationStep_ == 2 || calibrationStep_ == 4) {
        replyStart(prompts[calibrationStep_], readNumber(settings_[calibrationStep_ == 2 ? "startIn" : "startOut"]));
      } else if (calibrationStep_ >= 1 && calibrationStep_ <= 4) {
        replyStart(prompts[calibrationStep_]);
      }
      break;
    }
    case SetState::running:
    case SetState::paused: replyStart("success"); break;
    case SetState::idle: replyStart("failed"); break;
  }
}

// A check on an idle machine repeats the stored results, or stays quiet if there are none. A check
// while a set is open falls through and closes it just as closeTraining does, without using up a
// forced answer.
void SimulatedMachine::onCloseTraining(const Json& message, bool check) {
  if (check) {
    if (endSilenced_) return;
    if (state_ == SetState::idle && !lastResults_.is_null()) send(lastResults_);
    if (state_ == SetState::idle) return;
  } else {
    const Answer answer = std::exchange(nextEndAnswer_, Answer::normal);
    // As with a start, a withheld answer also silences the checks that follow, until another
    // closeTraining or a new start.
    endSilenced_ = answer == Answer::none;
    if (answer == Answer::none) return;
    if (answer == Answer::failed || answer == Answer::failed2) {
      send(Json{{"dataType", "closeTraining"}, {"result", answer == Answer::failed ? "failed" : "failed2"}});
      // A refused end leaves the state and the repetitions alone, so the console can try again.
      return;
    }
  }
  Json reply = Json::object();
  reply["dataType"] = "closeTraining";
  reply["result"] = "success";
  reply["data"] = resultRows(field(message, "data"), field(message, "targetData"));
  // Idle keeps the next sample from setting the member going again. The repetitions stay until the
  // next start.
  state_ = SetState::idle;
  rope_.pause();
  lastResults_ = reply;
  send(reply);
}

// Builds one row per indicator from the repetitions that are left after removing those whose
// countPlan is listed in `deleted`. The stored repetitions are not changed, so each call can leave
// out a different selection.
Json SimulatedMachine::resultRows(const Json& deleted, const Json& goalRecord) const {
  std::vector<std::int64_t> removed;
  // Anything but an array removes nothing, and entries that can't be read as numbers are skipped.
  if (deleted.is_array()) {
    for (const auto& entry : deleted) {
      if (auto number = readNumber(entry)) removed.push_back(std::llround(*number));
    }
  }
  std::vector<RepetitionRecord> reps;
  for (const auto& r : repetitions_) {
    if (std::find(removed.begin(), removed.end(), r.countPlan) == removed.end()) reps.push_back(r);
  }
  const GoalRecord goal = GoalRecord::fromJson(goalRecord);
  const double n = static_cast<double>(reps.size());

  struct Indicator {
    const char* type;
    double target;
    bool extensive;  // totals add up over repetitions; the others are averaged
    double (*in)(const RepetitionRecord&);
    double (*out)(const RepetitionRecord&);
    double (*peak)(const RepetitionRecord&);
  };
  // Outward power and speed go through fabs so that their sign doesn't cancel the inward half. For
  // the added-up kinds the peak is the in and out total of a single repetition.
  const Indicator indicators[] = {
      {"power", goal.power, false, [](const RepetitionRecord& r) { return r.avgPowerIn; },
       [](const RepetitionRecord& r) { return std::fabs(r.avgPowerOut); },
       [](const RepetitionRecord& r) { return std::max(r.maxPowerIn, std::fabs(r.maxPowerOut)); }},
      {"pull", goal.pull, false, [](const RepetitionRecord& r) { return r.avgPullIn; },
       [](const RepetitionRecord& r) { return r.avgPullOut; },
       [](const RepetitionRecord& r) { return std::max(r.maxPullIn, r.maxPullOut); }},
      {"speed", goal.speed, false, [](const RepetitionRecord& r) { return r.avgSpeedIn; },
       [](const RepetitionRecord& r) { return std::fabs(r.avgSpeedOut); },
       [](const RepetitionRecord& r) { return std::max(r.maxSpeedIn, std::fabs(r.maxSpeedOut)); }},
      {"pos", goal.pos, true, [](const RepetitionRecord& r) { return r.travelIn; },
       [](const RepetitionRecord& r) { return r.travelOut; },
       [](const RepetitionRecord& r) { return r.travelIn + r.travelOut; }},
      {"energe", goal.energe, true, [](const RepetitionRecord& r) { return r.energyIn; },
       [](const RepetitionRecord& r) { return r.energyOut; },
       [](const RepetitionRecord& r) { return r.energyIn + r.energyOut; }},
      {"rfd", goal.rfd, false, [](const RepetitionRecord& r) { return r.maxRfdIn; },
       [](const RepetitionRecord& r) { return r.maxRfdOut; },
       [](const RepetitionRecord& r) { return std::max(r.maxRfdIn, r.maxRfdOut); }},
      {"coast", goal.coast, true, [](const RepetitionRecord& r) { return r.durationIn; },
       [](const RepetitionRecord& r) { return r.durationOut; },
       [](const RepetitionRecord& r) { return r.durationIn + r.durationOut; }},
      {"count", goal.count, true, [](const RepetitionRecord&) { return 1.0; },
       [](const RepetitionRecord&) { return 1.0; }, [](const RepetitionRecord&) { return 1.0; }},
  };

  Json rows = Json::array();
  for (const auto& indicator : indicators) {
    double in = 0, out = 0, peak = 0;
    // Adds up both directions and keeps the best single repetition. The peak starts at 0 and so
    // can't be negative.
    for (const auto& r : reps) {
      in += indicator.in(r);
      out += indicator.out(r);
      peak = std::max(peak, indicator.peak(r));
    }
    const bool isCount = std::string_view(indicator.type) == "count";
    // Each repetition counts once, not once per direction. Three repetitions give 3 in all columns
    // but the average, which is 1.
    if (isCount) in = out = peak = n;
    // Without repetitions the sums stay 0 instead of being divided by zero.
    if (!indicator.extensive && n > 0) {
      in /= n;
      out /= n;
    }
    // Power averaging 110 in and 90 out gives 100. Travel of 1000 in and 1000 out over two
    // repetitions gives 2000, and the average below is then 1000 per repetition.
    const double all = isCount ? n : indicator.extensive ? in + out : (in + out) / 2;
    Json row = Json::object();
    row["type"] = indicator.type;
    row["targetVal"] = indicator.target;
    row["inVal"] = rounded(in);
    row["outVal"] = rounded(out);
    row["maxVal"] = rounded(peak);
    // With no repetitions the average is sent as this text instead of a number, so a reader of the
    // rows must accept both.
    if (n == 0) row["avgVal"] = "-nan";
    else row["avgVal"] = rounded(indicator.extensive ? all / n : all);
    row["allVal"] = rounded(all);
    // Totals are held against the target as a whole, averaged kinds by their best repetition. With
    // no repetitions the answer is "no", even for a target of 0.
    const double reached = indicator.extensive ? all : peak;
    row["finishVal"] = n > 0 && reached >= indicator.target ? "yes" : "no";
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- control channel ----------------------------------------------------------------------

Json SimulatedMachine::control(const std::string& command, const std::map<std::string, std::string>& args) {
  auto answerFrom = [](const std::string& text) -> std::optional<Answer> {
    if (text == "failed") return Answer::failed;
    if (text == "failed2") return Answer::failed2;
    if (text == "none") return Answer::none;
    if (text == "normal" || text == "success") return Answer::normal;
    return std::nullopt;
  };

  // Queries for state and traffic are not printed.
  if (options_.printTraffic && command != "state" && command != "traffic") {
    std::printf("control: %s\n", command.c_str());
    std::fflush(stdout);
  }
  if (command == "state") {
    // Indexed by the value of SetState, so the names must stay in the order of that enum.
    const char* states[] = {"idle", "calibrating", "running", "paused"};
    return Json{{"ok", true},
                {"connections", connections_},
                {"set", states[static_cast<int>(state_)]},
                {"countPlan", rope_.countPlan()},
                {"repetitions", repetitions_.size()},
                {"moving", rope_.moving()},
                {"rate", options_.rate},
                {"tempo", options_.tempo},
                {"fatigue", rope_.fatigue()},
                {"member", options_.autoMember ? "auto" : "manual"},
                {"alarms", alarms_},
                {"silent", silent()},
                {"dataIndex", dataIndex_},
                {"framesSent", framesSent_},
                {"movingSent", movingSent_},
                {"stamp", options_.stamp},
                {"realPos", rope_.restPosition()}};
  }
  if (command == "pull") {
    // A missing count means 0, pulling without end. Fractions are cut off by the cast below: 2.7
    // becomes 2.
    const double count = argNumber(args, "count").value_or(0);
    if (count < 0 || count > 100000) return failure("count must be 0 (without end) to 100000");
    rope_.pull(static_cast<int>(count));
    return Json{{"ok", true}};
  }
  if (command == "fatigue") {
    const double percent = argNumber(args, "percent").value_or(-1);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(percent >= 0 && percent <= 50)) return failure("percent must be 0 to 50");
    rope_.setFatigue(percent);
    return Json{{"ok", true}};
  }
  if (command == "pause") {
    rope_.pause();
    return Json{{"ok", true}};
  }
  if (command == "member") {
    const std::string mode = argText(args, "mode");
    if (mode != "auto" && mode != "manual") return failure("mode must be auto or manual");
    options_.autoMember = mode == "auto";
    // Without this the rope would go on with the pulling already begun. Switching back to auto
    // needs no call, as emitSample picks it up during a running set.
    if (!options_.autoMember) rope_.pause();
    return Json{{"ok", true}};
  }
  if (command == "alarm" || command == "clear-alarm") {
    const std::string name = argText(args, "name");
    if (command == "alarm") {
      if (name.empty()) return failure("name is required");
      // Raising an alarm that is already active adds no second entry, but the list is still sent
      // again.
      if (std::find(alarms_.begin(), alarms_.end(), name) == alarms_.end()) alarms_.push_back(name);
    } else if (name.empty()) {
      alarms_.clear();
    } else {
      alarms_.erase(std::remove(alarms_.begin(), alarms_.end(), name), alarms_.end());
    }
    // The change is announced at once in a DeviceStatus message and again with the next live
    // sample that goes out.
    alarmsChanged_ = true;
    std::vector<AlarmEntry> entries;
    for (const auto& alarm : alarms_) entries.push_back({alarm});
    send(Json{{"dataType", "DeviceStatus"}, {"alarm", toJson(entries)}});
    return Json{{"ok", true}, {"alarms", alarms_}};
  }
  if (command == "silent") {
    const double seconds = argNumber(args, "seconds").value_or(-1);
    if (seconds < 0 || seconds > 3600) return failure("seconds must be 0 to 3600");
    // 1.5 becomes 1500 ms from now. A value of 0 ends a running silence at once, because the time
    // is then no longer before silentUntil_.
    silentUntil_ = loop_.now() + static_cast<std::int64_t>(seconds * 1000);
    return Json{{"ok", true}};
  }
  if (command == "drop") {
    drop_();
    return Json{{"ok", true}};
  }
  if (command == "bad-frame") {
    const std::string kind = argText(args, "kind").empty() ? "text" : argText(args, "kind");
    std::string frame;
    if (kind == "text") frame = "this is not JSON {";
    else if (kind == "array") frame = "[1,2,3]";
    else if (kind == "no-rule") frame = R"({"dataType":"StatusInfo","dataIndex":1,"data":{}})";
    else if (kind == "plan-no-rule") frame = R"({"dataType":"PlanInfo","data":{"x":1}})";
    else if (kind == "wrong-types") frame = R"({"dataType":"StatusInfo","dataIndex":"x","data":{"rule":{"isIn":[1],"isOut":{},"countPlan":"abc","realPos":"1e999"}}})";
    else if (kind == "bad-utf8") frame = "{\"dataType\":\"DeviceStatus\",\"alarm\":[{\"name\":\"\xff\xfe\"}]}";
    else if (kind == "deep") frame = std::string(10000, '[') + std::string(10000, ']');
    else return failure("kind must be text, array, no-rule, plan-no-rule, wrong-types, bad-utf8 or deep");
    // Sent as raw text, since several of these frames could not be built as a Json value. Silence
    // and the connection count still apply.
    sendRaw(frame);
    return Json{{"ok", true}};
  }
  if (command == "answer") {
    const std::string exchange = argText(args, "exchange");
    const auto answer = answerFrom(argText(args, "result"));
    if (!answer) return failure("result must be failed, failed2, none or normal");
    // Stored for the next exchange of that kind and used up by it; setting it again before then
    // replaces the earlier choice.
    if (exchange == "start") nextStartAnswer_ = *answer;
    else if (exchange == "end") nextEndAnswer_ = *answer;
    else return failure("exchange must be start or end");
    return Json{{"ok", true}};
  }
  if (command == "hold-pause") {
    holdPauseReply_ = true;
    return Json{{"ok", true}};
  }
  if (command == "release-pause") {
    if (!heldPauseReply_) return failure("no pause results are held");
    // The held reply is emptied as it is taken, so a second release is refused. If the machine is
    // silent at this moment, the reply is lost.
    send(*std::exchange(heldPauseReply_, std::nullopt));
    return Json{{"ok", true}};
  }
  if (command == "rate") {
    const double hz = argNumber(args, "hz").value_or(0);
    if (hz < 1 || hz > maxRate) return failure("hz must be 1 to " + numberText(maxRate));
    options_.rate = hz;
    // The timer period depends on the rate, so the stream must begin anew. A change of tempo needs
    // no restart, as emitSample reads it for each step.
    restartStream();
    return Json{{"ok", true}};
  }
  if (command == "tempo") {
    const double factor = argNumber(args, "factor").value_or(0);
    if (!(factor >= 0.1 && factor <= maxTempo)) return failure("factor must be 0.1 to " + numberText(maxTempo));
    options_.tempo = factor;
    return Json{{"ok", true}};
  }
  if (command == "report") {
    const std::string name = argText(args, "field");
    // No field name means dropping all fixed values at once, which gives the sample back to the
    // rope.
    if (name.empty()) {
      reported_.clear();
      return Json{{"ok", true}};
    }
    const auto value = argNumber(args, "value");
    if (!value) return failure("value must be a number");
    reported_[name] = *value;
    return Json{{"ok", true}};
  }
  if (command == "stamp") {
    const std::string on = argText(args, "on");
    if (on != "1" && on != "0") return failure("on must be 1 or 0");
    options_.stamp = on == "1";
    return Json{{"ok", true}};
  }
  if (command == "traffic") {
    // Listed from the oldest kept message to the newest; reading the log does not empty it.
    Json list = Json::array();
    for (const auto& entry : traffic_) list.push_back(Json{{"time", entry.time}, {"text", entry.text}});
    return Json{{"ok", true}, {"messages", std::move(list)}};
  }
  if (command == "clear-traffic") {
    traffic_.clear();
    return Json{{"ok", true}};
  }
  return failure("unknown command: " + command);
}

}  // namespace velmork::sim
