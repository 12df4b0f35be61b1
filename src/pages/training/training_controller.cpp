/*
 * Runs one training set from the first pull to the return home. Machine messages arrive in
 * onMachineMessage: live samples go to the realtime store and the charts, and finished repetitions
 * go to the column store, the counter, the notices and the velocity loss check. Taps arrive
 * through the registered actions. Pausing, ending, the results and the open questions are held as
 * flags that guard one another, and view() draws the screen from them. An end runs from
 * closeTraining through the exchange with the machine to closeTrainingAction2, which opens the
 * results, and gotoHomePage clears the stores and leaves.
 */
#include "pages/training/training_controller.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "components/goal_dialog.hpp"
#include "components/member_preferences.hpp"
#include "core/log.hpp"
#include "core/time_format.hpp"
#include "pages/training/own_results.hpp"
#include "pages/training/set_code.hpp"

namespace velmork {
namespace {

// A parameter the route lacks reads as empty text, so callers need no separate check for a missing
// one.
std::string routeParam(const Route& route, const char* name) {
  const auto found = route.params.find(name);
  return found == route.params.end() ? std::string() : found->second;
}

// The first record of the mode list with this code; empty places left by modes the launch
// data lacked are skipped.
Json findMode(const Json& modeList, const std::string& uniqueCode) {
  if (!modeList.is_array()) return nullptr;
  for (const Json& mode : modeList) {
    if (mode.is_object() && field(mode, "uniqueCode") == uniqueCode) return mode;
  }
  return nullptr;
}

// Without a mode code the title falls back to the key "defaultName".
HeaderOptions trainingHeaderOptions(const std::string& uniqueCode) {
  HeaderOptions options;
  options.showUpgrade = false;
  options.showExitLogin = false;
  options.showGoal = true;
  options.title = HeaderTitle{uniqueCode.empty() ? std::string("defaultName") : uniqueCode,
                              std::string(TrainingController::trainingIcon), 106, 74};
  return options;
}

// "12" counts to 12. A negative or unreadable text is logged and replaced by the default of 16,
// while an empty one takes the default without a log line.
std::int64_t targetFromRoute(const std::string& text) {
  const auto value = parseNumber(text);
  if (const auto count = value ? toInteger(*value) : std::nullopt; count && *count >= 0) return *count;
  if (!text.empty()) log::warn("training: target count \"" + text + "\" is not a whole number; counting to 16");
  return GlobalModule::trainingCount;
}

}  // namespace

// The charts are created before the actions are registered and the message slot is claimed,
// because the handlers of both use centre_ without checking it. onShow runs last, once everything
// it touches is in place.
TrainingController::TrainingController(ConsoleServices& services, TrainingParts parts, const Route& route)
    : services_(services),
      parts_(std::move(parts)),
      option_(route),
      active_(routeParam(route, "active")),
      currentRule_(findMode(services.state.getFitnessModeList(), routeParam(route, "uniqueCode"))),
      parameters_(currentRule_, services.state.getPlanInfo()),
      userId_(services.state.getUserId()),
      touristLoginFlag_(userId_ == 0),
      exchange_(services.loop, parts_.link, parts_.store),
      header_(HeaderServices{services.loop, services.state, services.texts, parts_.store, parts_.link, parts_.clipboard,
                             parts_.sound},
              trainingHeaderOptions(parameters_.uniqueCode()),
              HeaderEvents{
                  .switchTraining = {},
                  .navigateTo = [this](std::string_view url) { services_.navigator.navigateTo(url); },
                  .reLaunch = {},
                  .appUpdate = {},
                  .goal = [this] { openGoalDialog(); },
                  .beforeExitLogin = {},
              },
              services.changed),
      hold_(services.loop,
            [this](const std::string& name, int direction) { return adjustable() && pressParameter(name, direction); },
            services.changed),
      scope_(services.loop) {
  // An unknown mode is only logged: the screen still opens, with currentRule_ null.
  if (!currentRule_.is_object()) {
    log::warn("training: mode \"" + routeParam(route, "uniqueCode") + "\" is not in the mode list; no parameters");
  }
  // A set always starts with empty charts.
  parts_.store.mutateColumn([](ColumnModule& column) { column.clearColumnData(); });
  parts_.store.mutateRealtime([](RealtimeModule& realtime) { realtime.clearRealtimeData(); });
  // The destructor takes this back, so the screen may sleep again once the set is left.
  parts_.keepAwake.setKeepScreenOn(true);
  // The next set has begun: whatever rest was left is over.
  if (parts_.rest) parts_.rest->stop();
  spokenCues_ = MemberPreferences::read(services.state, userId_).spokenCues;
  trainCountMax_ = targetFromRoute(routeParam(route, "count"));
  // A plan's set counts to the plan's target, and so does the goal the machine judges the set
  // by (sent with pause and end): with the store's 16 there, a finished plan read "No".
  if (const Json plan = services.state.getPlanInfo(); plan.is_object()) {
    const auto total = readNumber(field(plan, "totalCount"));
    // Only a whole number from 1 to 1,000,000 is taken over; a total of 0 or 12.5 leaves the goal
    // form as it was. The on-screen target still comes from the route, one line group above.
    if (total && *total >= 1 && *total <= 1e6 && std::floor(*total) == *total) goalForm_.count = *total;
  }
  if (parts_.makeCentre) centre_ = parts_.makeCentre(services, parts_.store);
  // The parts may bring their own charts. With no factory, or one that returns nothing, the real
  // ones are built here; M01 starts on maximum speed and other modes on maximum power.
  if (!centre_) {
    centre_ = std::make_unique<ChartModels>(services, parts_.store, static_cast<int>(trainCountMax_),
                                            parameters_.uniqueCode() == "M01" ? "maxSpeed" : "maxPower",
                                            [this] { return screenId(); });
  }
  // The trajectory is left out here because its axes are set on the first switch to that view, in
  // handledToggle.
  applyTestModeCharts(false);
  registerActions();
  messageClaim_ =
      parts_.link.onMsg(scope_.guard([this](const Json& message, MachineLink&) { onMachineMessage(message); }));
  // The home screen that follows claims the slot before this one goes; only our own claim is taken back.
  scope_.onEnd([this] { parts_.link.releaseMsg(messageClaim_); });
  onShow();
}

TrainingController::~TrainingController() {
  scope_.end();
  exchange_.stop();
  parts_.keepAwake.setKeepScreenOn(false);
}

// The handlers read their arguments with get<> and do not test the type themselves, so the ArgType
// declared for an argument must match what its handler reads.
void TrainingController::registerActions() {
  addAction("step", {{"name", ArgType::text}, {"direction", ArgType::integer}}, [this](const Json& args) {
    pressParameter(args["name"].get<std::string>(), args["direction"].get<int>());
  });
  addAction("holdStart", {{"hold", ArgType::integer}, {"name", ArgType::text}, {"direction", ArgType::integer}},
            [this](const Json& args) {
              holdStart(args["hold"].get<std::int64_t>(), args["name"].get<std::string>(),
                        args["direction"].get<int>());
            });
  addAction("holdRenew", {{"hold", ArgType::integer}},
            [this](const Json& args) { holdRenew(args["hold"].get<std::int64_t>()); });
  addAction("holdStop", {{"hold", ArgType::integer}},
            [this](const Json& args) { holdStop(args["hold"].get<std::int64_t>()); });
  addAction("circleTap", {{"name", ArgType::text}, {"step", ArgType::number}},
            [this](const Json& args) { circleTap(args["name"].get<std::string>(), args["step"].get<double>()); });
  addAction("modifyRuleM01", {{"testMode", ArgType::text}},
            [this](const Json& args) { modifyRuleM01(args["testMode"].get<std::string>()); });
  // Pause, end and view switch each pass through the tap guard with an interval of their own,
  // unlike the other buttons.
  addAction("stopTraining", {}, [this](const Json&) {
    services_.tapGuard.guard(scope_.guard([this] { stopTraining(); }), pauseTapMs);
  });
  addAction("closeTraining", {}, [this](const Json&) {
    services_.tapGuard.guard(scope_.guard([this] { closeTraining(); }), endTapMs);
  });
  addAction("handledToggle", {}, [this](const Json&) {
    services_.tapGuard.guard(scope_.guard([this] { handledToggle(); }), toggleTapMs);
  });
  addAction("endRetry", {}, [this](const Json&) { retryEnd(); });
  addAction("endCancel", {}, [this](const Json&) { cancelEnd(); });
  addAction("exitConfirm", {}, [this](const Json&) { exitConfirm(); });
  addAction("exitCancel", {}, [this](const Json&) { exitCancel(); });
  addAction("getIndex", {{"type", ArgType::text}, {"position", ArgType::integer}},
            [this](const Json& args) { getIndex(args["type"].get<std::string>(), args["position"].get<int>()); });
  addAction("deleteDataConfirm", {}, [this](const Json&) { deleteDataConfirm(); });
  addAction("deleteDataCancel", {}, [this](const Json&) { deleteDataCancel(); });
  addAction("historyDetail", {{"button", ArgType::text}}, [this](const Json& args) {
    // The results pop-up translates a button into an event name, and the chain below maps that
    // name to a method. A button that yields none of the five names is logged and changes nothing.
    const std::string event = historyDetail_.press(args["button"].get<std::string>());
    if (event == "delHistoryDetail") delHistoryDetail();
    else if (event == "saveHistoryDetail") saveHistoryDetail();
    else if (event == "stopHistoryDetail") stopHistoryDetail();
    else if (event == "sendToPhone") sendToPhone();
    else if (event == "closePhoneCode") {
      historyDetail_.setPhoneCode(nullptr);
      services_.changed();
    }
    else log::warn("training: results button \"" + args["button"].get<std::string>() + "\" is not offered now");
  });
  addAction("arcbarTap", {{"index", ArgType::integer}}, [this](const Json& args) {
    const int index = args["index"].get<int>();
    // Arc indices run from 0 to 5; anything else is dropped before it reaches the board.
    if (index < 0 || index > 5) return;
    centre_->arcbarTap(index);
    services_.changed();
  });
  for (const char* name : {"changeModeX", "changeModeY", "changeModeColumn"}) {
    // Each handler keeps its own copy of the name and picks its call from it, so one loop body
    // serves three actions.
    addAction(name, {{"value", ArgType::text}}, [this, name = std::string(name)](const Json& args) {
      const std::string value = args["value"].get<std::string>();
      if (name == "changeModeX") centre_->changeModeX(value);
      else if (name == "changeModeY") centre_->changeModeY(value);
      else centre_->changeModeColumn(value);
      services_.changed();
    });
  }
  addAction("scatterContrast", {}, [this](const Json&) {
    centre_->scatterContrast();
    services_.changed();
  });
  addAction("goalSubmit", {{"form", ArgType::object}}, [this](const Json& args) { submitGoal(args["form"]); });
  addAction("goalClose", {}, [this](const Json&) { closeGoalDialog(); });
  // The inner "args" is optional; a header action sent without it gets an empty object.
  addAction("header", {{"name", ArgType::text}, {"args", ArgType::any, false}}, [this](const Json& args) {
    const std::string name = args["name"].get<std::string>();
    if (!header_.act(name, args.contains("args") ? args["args"] : Json::object())) {
      log::warn("training: header action \"" + name + "\" refused");
    }
    services_.changed();
  });
}

void TrainingController::resendCharts() { centre_->resend(); }

void TrainingController::onShow() {
  covered_ = false;
  exchange_.stop();
  if (closeTrainingFlag_) {
    // The close poll stopped with the screen covered; the ending overlay would wait for ever.
    closeTrainingFlag_ = false;
  }
  // The unit is read again each time the screen is shown, so a change made while it was covered
  // takes effect.
  parameters_.showIn(services_.global.powerUnit);
  services_.changed();
}

void TrainingController::onHide() {
  // covered_ makes adjustable() refuse further steps, and ending the hold stops a button that was
  // still pressed when the screen was covered.
  covered_ = true;
  hold_.end();
}

// ---------------------------------------------------------------- machine messages

void TrainingController::onMachineMessage(const Json& message) {
  // Four message types are handled here; the rest pass without effect.
  const std::string type = dataTypeOf(message);
  if (type == "StatusInfo") {
    const Json& data = field(message, "data");
    // Only an array replaces the alarm list. An empty array therefore clears it, while a frame
    // without the member leaves the standing alarms as they are.
    if (const Json& alarm = field(data, "alarm"); alarm.is_array()) {
      alarmList_ = alarm;
      header_.setAlarmList(alarmList_);
      services_.changed();
    }
    // An index that is no usable integer counts as a missing one.
    buildStatusInfo(data, readInteger(field(message, "dataIndex"), Rounding::towardZero).value_or(0));
    // The probe goes out after buildStatusInfo, so it follows the chart operations this same frame
    // caused.
    if (probeFrames_ && toggle_ == "scatter") probeFrame(message);
  } else if (type == "PlanInfo") {
    buildPlanInfo(field(field(message, "data"), "rule"));
  } else if (type == "closeTraining") {
    const Json& result = field(message, "result");
    // Once the member has given up the end, the console's own table is in use, and a late answer
    // must not replace it or schedule the results again.
    if (endCancelled_) {
      log::info("training: \"closeTraining\" (" + toText(result) + ") for an end that was given up; ignored");
      return;
    }
    // The exchange is told of the answer before the result is acted on, whether that result is a
    // success or a failure.
    exchange_.answered();
    closeTrainingAction(valueText(result), field(message, "data"));
  } else if (type == "stopTraining") {
    stopTrainingAction(field(message, "data"));
  }
}

// A measuring hook (VELMORK_FRAME_PROBE=1): a frame stamped by its sender (`sentAt`, ms since the
// epoch) is followed, on the trajectory's own channel, by an operation that carries the stamp, so
// the page can note when it has applied and drawn what the frame brought.
void TrainingController::probeFrame(const Json& message) {
  const auto sentAt = readNumber(field(message, "sentAt"));
  // A frame without a stamp, or a screen without a chart channel, produces no probe.
  if (!sentAt || !services_.chart) return;
  const Json& rule = field(field(message, "data"), "rule");
  const bool moving = field(rule, "isIn") != 0 || field(rule, "isOut") != 0;
  services_.chart(screenId(), "trajectory",
                  Json::array({{{"op", "probe"}, {"sentAt", *sentAt}, {"moving", moving}}}));
}

bool TrainingController::probeFromEnvironment() {
  const char* value = std::getenv("VELMORK_FRAME_PROBE");
  // An unset variable gives a null pointer, which must be tested before the text comparison. Only
  // the exact text "1" switches the probe on.
  return value != nullptr && std::string_view(value) == "1";
}

void TrainingController::buildStatusInfo(const Json& data, std::int64_t dataIndex) {
  // While the set is paused, live frames change neither the stores nor the charts.
  if (stopTrainingFlag_) return;
  const Json& rule = field(data, "rule");
  const auto sample = LiveSample::fromJson(rule);
  if (!sample) return;
  const bool moving = sample->moving();
  if (moving && !sample->countPlanKnown) {
    // Without a repetition number the sample cannot be filed; the board still takes its values.
    if (!startPullFlag_) liveChanged();
    startPullFlag_ = true;
  } else if (moving) {
    // The start of the pull and a change of repetition number are reported here; further samples
    // of the same repetition are filed without a report from this line.
    if (!startPullFlag_ || countPlan_ != sample->countPlan) liveChanged();
    startPullFlag_ = true;
    // The sample is filed before the trajectory hears of it, because onMovingSample passes on the
    // repetition number and not the sample itself.
    parts_.store.mutateRealtime([&](RealtimeModule& realtime) { realtime.addRealtimeData(*sample); });
    countPlan_ = sample->countPlan;
    // The trajectory follows every moving sample; it redraws only while it is the view shown.
    centre_->onMovingSample(sample->countPlan, toggle_ == "scatter");
  }
  if (toggle_ == "board") {
    // The board rests until the first pull, then follows every third frame: indices 0, 3, 6 and so
    // on. A missing index was turned into 0 by the caller, so such a frame does update the board.
    if (!startPullFlag_ || dataIndex % 3 != 0) return;
    const Json& rule2 = field(data, "rule2");
    // The second rule record is shown when the frame has one; otherwise the board takes the record
    // the sample was read from.
    const Json& display = rule2.is_object() ? rule2 : rule;
    // Copied only when the count must be corrected: this runs on every third machine frame.
    const auto count =
        deleteDataCount_ > 0 ? readInteger(field(display, "countPlan"), Rounding::towardZero) : std::nullopt;
    if (count) {
      Json corrected = display;
      // The machine goes on counting deleted repetitions. After two deletions its count of 9 is
      // shown as 7.
      corrected["countPlan"] = *count - deleteDataCount_;
      centre_->update(corrected);
    } else {
      centre_->update(display);
    }
  }
  // The board and the curve report their own moves as live changes.
}

void TrainingController::liveChanged() {
  // Without a handler for live changes the general change notice stands in, so the screen is still
  // refreshed.
  if (services_.liveChanged) services_.liveChanged(screenId());
  else services_.changed();
}

void TrainingController::buildPlanInfo(const Json& rule) {
  // Summaries that arrive during a pause are dropped whole: they are neither filed nor counted.
  if (stopTrainingFlag_) return;
  const auto summary = RepetitionSummary::fromJson(rule);
  if (!summary) return;
  // Filing comes first, because the chart and the velocity loss check below both work from the
  // column store.
  parts_.store.mutateColumn([&](ColumnModule& column) { column.addColumnData(rule); });
  // With 2 repetitions deleted, the machine's number 12 gives a count of 10. The count is taken
  // from the machine's number and not added up, so a lost message does not shift it.
  trainCountCurrent_ = summary->countPlan - deleteDataCount_;
  centre_->onRepetition();
  countPlanAlarm();
  // The judgement runs before the speech because the spoken text needs its verdict. It may already
  // have started the end of the set; the count is still spoken then.
  speakRepetition(judgeVelocityLoss());
  services_.changed();
}

void TrainingController::speakRepetition(VelocityLoss::Verdict verdict) {
  // A standing alarm is what the member must hear: no count talks over it.
  if (!spokenCues_ || (alarmList_.is_array() && !alarmList_.empty())) return;
  const TextCatalogue& t = services_.texts;
  // One utterance per repetition: a newer text replaces one not yet said, so the count, the
  // target and the warning go together.
  std::string text = std::to_string(trainCountCurrent_);
  // Equality, and not "at least", keeps the phrase to the repetition that meets the target; those
  // beyond it hear their number alone.
  if (trainCountCurrent_ == trainCountMax_) text += t.t("speech.targetReached");
  if (verdict == VelocityLoss::Verdict::warning && velocityLoss_.loss()) {
    // The loss is spoken as a whole number, so 21.6 is read as 22.
    text += t.t("speech.velocityLoss1") + std::to_string(static_cast<long long>(std::round(*velocityLoss_.loss()))) +
            t.t("speech.velocityLoss2");
  }
  parts_.sound.raiseVolumeTo(targetVolume);
  parts_.sound.speak(std::move(text), std::string(t.locale()));
}

VelocityLoss::Verdict TrainingController::judgeVelocityLoss() {
  const std::vector<Json>& kept = parts_.store.column().columnDataList();
  // Only the newest stored summary is judged. The caller has just filed it, so an empty list gives
  // no verdict instead of reading past the end.
  const VelocityLoss::Verdict verdict = kept.empty() ? VelocityLoss::Verdict::none : velocityLoss_.judge(kept.back());
  // The flag follows the latest verdict, so a later repetition without a warning clears the mark
  // on screen.
  velocityLossWarning_ = verdict == VelocityLoss::Verdict::warning;
  if (verdict == VelocityLoss::Verdict::none) return verdict;
  const std::string shown = velocityLoss_.shownText();
  if (velocityLossWarning_) {
    parts_.sound.raiseVolumeTo(targetVolume);
    services_.toast.show(services_.texts.t("training.velocityLossWarn") + shown, {}, targetNoticeMs);
    parts_.sound.beep();
    return verdict;
  }
  // An end already under way (or a paused set, whose summaries are not filed) is left alone.
  if (closeTrainingFlag_ || historyDetailShow_ || stopTrainingFlag_) return verdict;
  log::info("training: velocity loss " + shown + " reached the goal of " + std::to_string(*velocityLoss_.goal()) +
            " %; ending the set");
  // This must be set before closeTraining2: with the link down that call fails at once and lowers
  // the flag again, so raising it afterwards would leave a set that goes on marked as stopped.
  velocityLossStop_ = true;
  // As if End were pressed and its question confirmed: what stood open before it goes.
  exitModelFlag_ = false;
  deleteDataModelFlag_ = false;
  goalDialog_.close();
  hold_.end();
  services_.toast.show(services_.texts.t("training.velocityLossStop") + shown, {}, targetNoticeMs);
  parts_.sound.beep();
  // closeTraining would ask whether to end below the target count; calling the second step
  // directly avoids that question.
  closeTraining2();
  return verdict;
}

void TrainingController::countPlanAlarm() {
  // The notice belongs to the moment the count equals the target. With a target of 12, deleting
  // one repetition brings the count to 11, and the next one meets 12 and gives the notice again.
  if (trainCountCurrent_ != trainCountMax_) return;
  parts_.sound.raiseVolumeTo(targetVolume);
  services_.toast.show(services_.texts.t("training.countFinishTip"), {}, targetNoticeMs);
  parts_.sound.beep();
}

// Copies the machine's rows and replaces an average given as the text "-nan" with "0.0". Anything
// that is not an array becomes an empty table, so later code can rely on an array.
Json TrainingController::normalisedTable(const Json& rows) {
  Json table = Json::array();
  if (!rows.is_array()) return table;
  for (const Json& row : rows) {
    Json copy = row;
    if (copy.is_object() && field(copy, "avgVal") == "-nan") copy["avgVal"] = "0.0";
    table.push_back(std::move(copy));
  }
  return table;
}

void TrainingController::stopTrainingAction(const Json& data) {
  // Interim results belong to a pause. One that comes after the set went on (the machine was
  // slow to answer the pause) would otherwise replace the final table, on screen and in what
  // is kept and uploaded.
  if (!stopTrainingFlag_) {
    log::info("training: \"stopTraining\" results while the set is not paused; ignored");
    return;
  }
  // The table is kept twice: the dialog shows its copy, while tableData_ feeds the saved record,
  // the phone code and the upload. Both have to be set together.
  tableData_ = normalisedTable(data);
  historyDetail_.setTableData(tableData_);
  services_.changed();
}

// ---------------------------------------------------------------- parameters

bool TrainingController::pressParameter(const std::string& name, int direction) {
  // A refused press schedules nothing for the machine. The returned value also tells the hold
  // whether its step took effect.
  if (!parameters_.press(name, direction)) return false;
  parameterChanged();
  return true;
}

void TrainingController::holdStart(std::int64_t hold, const std::string& name, int direction) {
  hold_.start(hold, name, direction);
}

void TrainingController::holdRenew(std::int64_t hold) { hold_.renew(hold); }

void TrainingController::holdStop(std::int64_t hold) { hold_.stop(hold); }

// Asked before each step of a held button. A covered screen, a pause, an end under way, open
// results or an open question or dialog stops the stepping.
bool TrainingController::adjustable() const {
  return !covered_ && !stopTrainingFlag_ && !closeTrainingFlag_ && !historyDetailShow_ && !exitModelFlag_ &&
         !deleteDataModelFlag_ && !goalDialog_.shown();
}

void TrainingController::circleTap(const std::string& name, double step) {
  // A circle tap refreshes the screen and sends nothing, unlike a press, which goes through
  // parameterChanged.
  if (parameters_.circleTap(name, step)) services_.changed();
}

void TrainingController::modifyRuleM01(const std::string& testMode) {
  // A mode the parameters do not accept leaves the hold, the charts and the machine untouched.
  if (!parameters_.setTestMode(testMode)) return;
  // The measuring mode decides which boxes are shown: a hold never outlives its box.
  hold_.end();
  applyTestModeCharts(true);
  parameterChanged();
}

void TrainingController::parameterChanged() {
  // The screen already shows the new value: another screen's action on the settle slot (the
  // settings screen opened within the wait) sends it at once instead of dropping it.
  services_.settle.schedule(scope_.guard([this] {
                              // The record is built when the scheduled action runs, not when the
                              // button is pressed, so it carries the values that hold at that
                              // moment.
                              parts_.link.nsend(machine::modifyPowerOrSpeed(parameters_.machineRecord()));
                            }),
                            parameterSettleMs, SettleTimer::WhenReplaced::flush, "modifyPowerOrSpeed");
  services_.changed();
}

void TrainingController::applyTestModeCharts(bool trajectoryToo) {
  // Other modes, and M01 before a measuring mode is chosen, keep the indicators they have.
  if (parameters_.uniqueCode() != "M01" || !parameters_.testMode()) return;
  const std::string& mode = *parameters_.testMode();
  // With "pull" neither branch applies, so the repetition chart keeps its indicator while the
  // trajectory below can still switch to pull.
  if (mode == "speed") centre_->changeModeColumn("maxSpeed");
  else if (mode == "power") centre_->changeModeColumn("maxPower");
  if (!trajectoryToo) return;
  centre_->changeModeX("coast");
  centre_->changeModeY(mode == "speed" ? "speed" : mode == "pull" ? "pull" : "power");
}

// ---------------------------------------------------------------- pause and continue

void TrainingController::stopTraining() {
  // A pause is refused during an end and over open results, and a second pause changes nothing.
  if (stopTrainingFlag_ || closeTrainingFlag_ || historyDetailShow_) return;
  // The pop-up opens with an empty table, so results of an earlier pause are not shown while the
  // machine's answer is awaited.
  tableData_ = Json::array();
  // The flag has to be up before the answer comes, since stopTrainingAction discards interim
  // results of a set that is not paused.
  stopTrainingFlag_ = true;
  historyDetail_.setTableData(tableData_);
  historyDetail_.show("stop");
  parts_.link.nsend(machine::stopTraining(deletedList(), goalForm_));
  services_.changed();
}

void TrainingController::stopHistoryDetail() {
  if (!stopTrainingFlag_) return;
  // From here on live frames and summaries count again, and interim results that arrive late are
  // ignored.
  stopTrainingFlag_ = false;
  historyDetail_.hide();
  parts_.link.nsend(machine::cancelStopTraining());
  services_.changed();
}

std::vector<std::int64_t> TrainingController::deletedList() const {
  std::vector<std::int64_t> deleted;
  for (const Json& countPlan : parts_.store.column().getDeleteCountPlanList()) {
    // Entries that do not read as a number are left out of the list sent to the machine.
    if (const auto number = readInteger(countPlan, Rounding::towardZero)) deleted.push_back(*number);
  }
  return deleted;
}

// ---------------------------------------------------------------- ending

void TrainingController::closeTraining() {
  if (closeTrainingFlag_ || historyDetailShow_ || stopTrainingFlag_) return;
  // At 8 of 12 the member is asked first; at 12 or more the end starts at once.
  if (trainCountCurrent_ < trainCountMax_) {
    exitModelFlag_ = true;
    services_.changed();
    return;
  }
  closeTraining2();
}

void TrainingController::exitConfirm() {
  // Without an open question a confirmation does nothing, so a second tap cannot start a second
  // end.
  if (!exitModelFlag_) return;
  exitModelFlag_ = false;
  closeTraining2();
}

void TrainingController::exitCancel() {
  exitModelFlag_ = false;
  services_.changed();
}

void TrainingController::closeTraining2() {
  // Raised before the link is tested, because the failure path lowers it again; the other order
  // would leave the ending overlay standing with no exchange behind it.
  closeTrainingFlag_ = true;
  services_.changed();
  if (!parts_.store.global().getSocketStartFlag()) {
    closeTrainingAction("failed2");
    return;
  }
  // The exchange gets the end request, the message it checks with, and two callbacks: one fails
  // the end, the other only refreshes the view so that retry and cancel appear.
  exchange_.begin(machine::closeTraining(deletedList(), goalForm_), machine::closeTrainingCheck(),
                  scope_.guard([this] { closeTrainingAction("failed2"); }), scope_.guard([this] {
                    log::warn("training: the machine left three end checks unanswered; offering retry and cancel");
                    services_.changed();
                  }));
}

void TrainingController::retryEnd() {
  // Retry and cancel apply only to an end that has stalled; while the exchange is still waiting
  // normally they are ignored.
  if (!closeTrainingFlag_ || !exchange_.stalled()) return;
  exchange_.retry();  // with the link down this fails the end as "failed2"
  services_.changed();
}

void TrainingController::cancelEnd() {
  if (!closeTrainingFlag_ || !exchange_.stalled()) return;
  log::info("training: the member gave up an end the machine never answered; keeping the console's results");
  // Raised first, so that an answer still on its way is dropped in onMachineMessage from now on.
  endCancelled_ = true;
  // The present table is an input as well as the target: rows from an earlier pause are handed
  // over before the new table replaces them.
  tableData_ = ownResultTable(parts_.store.column().columnDataList(), tableData_, goalForm_, trainCountCurrent_,
                              trainCountMax_);
  historyDetail_.setTableData(tableData_);
  closeTrainingAction2();
}

void TrainingController::closeTrainingAction(const std::string& result, const Json& data) {
  // Just these two results count as failures, and they differ only in their notice. Any other
  // result is treated as a finished end.
  if (result == "failed2" || result == "failed") {
    closeTrainingFlag_ = false;
    velocityLossStop_ = false;  // the set goes on; its next repetition is judged again
    exchange_.stop();
    services_.toast.show(
        services_.texts.t(result == "failed2" ? "training.closeTrainingFailed2" : "training.closeTrainingFailed"));
    services_.changed();
    return;
  }
  tableData_ = normalisedTable(data);
  historyDetail_.setTableData(tableData_);
  // closeTrainingFlag_ stays up during this wait, so the ending overlay remains and no second end
  // or pause can begin before the results open.
  services_.settle.schedule(scope_.guard([this] { closeTrainingAction2(); }), endSettleMs);
  services_.changed();
}

void TrainingController::closeTrainingAction2() {
  // Reached after a successful answer and after a cancelled end. In the second case the exchange
  // has had no answer and must be stopped here.
  exchange_.stop();
  closeTrainingFlag_ = false;
  startPullFlag_ = false;
  // With no repetition left to show, the results and the rest timer are skipped and the screen
  // goes straight home.
  if (trainCountCurrent_ == 0) {
    gotoHomePage();
    return;
  }
  historyDetailShow_ = true;
  // The time is fixed when the results open. The saved record and the phone code both use it,
  // however long the member looks at the table.
  endedAt_ = formatDateTime(services_.loop.wallNow());
  historyDetail_.show("training");
  if (velocityLossStop_) historyDetail_.setNote("historyDetail.velocityLossStop", velocityLoss_.shownText());
  if (parts_.rest) parts_.rest->start(MemberPreferences::read(services_.state, userId_).restSeconds);
  services_.changed();
}

// ---------------------------------------------------------------- deletion

void TrainingController::getIndex(const std::string& type, int position) {
  if (position < 0) return;
  // A plain tap shows that repetition in the trajectory view; a long tap opens the question about
  // deleting it.
  if (type == "getIndex") {
    centre_->showRepetition(position);
    services_.changed();
    return;
  }
  if (type != "getIndex-longtap") return;
  // The chart can have more places than there are repetitions. With 5 stored, position 4 is
  // accepted and position 5 is refused.
  if (static_cast<std::size_t>(position) + 1 > parts_.store.column().columnDataList().size()) return;
  // Kept one-based: the question shows this number, and the delete calls of both stores are given
  // it unchanged.
  deleteDataIndex_ = position + 1;
  deleteDataModelFlag_ = true;
  services_.changed();
}

void TrainingController::deleteDataCancel() {
  deleteDataModelFlag_ = false;
  services_.changed();
}

void TrainingController::deleteDataConfirm() {
  if (!deleteDataModelFlag_) return;
  deleteDataModelFlag_ = false;
  const std::size_t position = static_cast<std::size_t>(deleteDataIndex_);
  const ColumnModule& column = parts_.store.column();
  // The position is checked against the store again, because it was recorded when the question
  // opened and is used only now.
  if (position < 1 || position > column.columnDataList().size()) {
    services_.changed();
    return;
  }
  const Json plan = services_.state.getPlanInfo();
  if (plan.is_object() && !touristLoginFlag_) {
    // The machine's number must be read before the deletion, while the index still names this
    // repetition. The lookup is zero-based, so position 3 reads index 2.
    const auto repetition = readInteger(column.getCountPlanByIndex(position - 1), Rounding::nearest);
    if (repetition) {
      parts_.outbox.send(cloudcalls::deleteCountPlanRecord(userId_, field(plan, "planId"), *repetition));
    }
  }
  // Both stores lose the same position, which keeps the bars and the curves in step. The chart is
  // rebuilt after that because it reads the column store.
  parts_.store.mutateColumn([&](ColumnModule& c) { c.deleteColumnData(position); });
  parts_.store.mutateRealtime([&](RealtimeModule& r) { r.deleteRealtimeData(position); });
  centre_->rebuild();
  // Two numbers change for two reasons: this one corrects later counts from the machine, the next
  // lowers the count shown now. After 10 repetitions and one deletion the screen shows 9, and the
  // machine's 11 then becomes 10.
  deleteDataCount_ += 1;
  trainCountCurrent_ -= 1;
  // The loss is worked out again from the repetitions that remain, so the deleted one no longer
  // has a part in it.
  velocityLoss_.recompute(parts_.store.column().columnDataList());
  services_.changed();
}

// ---------------------------------------------------------------- leaving

void TrainingController::delHistoryDetail() { gotoHomePage(); }

void TrainingController::saveHistoryDetail() {
  // Starts as true for a member's plan set, which is not stored here: gotoHomePage hands its table
  // to the outbox. The two local stores report for themselves.
  bool kept = true;
  if (touristLoginFlag_) {
    kept = services_.state.addTrainHistory(localHistoryRecord());
  } else if (!services_.state.getPlanInfo().is_object()) {
    // The service keeps only plan sets; a member's other sets stay on this station.
    kept = services_.state.addMemberTrainHistory(userId_, localHistoryRecord());
  }
  if (kept) services_.toast.show(services_.texts.t("historyDetail.saved"), "success");
  else services_.toast.show(services_.texts.t("historyDetail.notSaved"));
  // The screen is left even when the record could not be kept; the notice above has then said so.
  gotoHomePage();
}

Json TrainingController::localHistoryRecord() const {
  Json record{{"planType", parameters_.uniqueCode()},
              {"planName", field(currentRule_, "name")},
              {"trainingEndTime", endedAt_.empty() ? formatDateTime(services_.loop.wallNow()) : endedAt_},
              {"totalCount", trainCountMax_},
              {"currentCount", trainCountCurrent_},
              {"speedIn", parameters_.shownValue("speedIn")},
              {"speedOut", parameters_.shownValue("speedOut")},
              {"powerIn", parameters_.shownValue("powerIn")},
              {"powerOut", parameters_.shownValue("powerOut")},
              {"tableData", tableData_}};
  // The two extra members exist only for a set ended on velocity loss. The loss is rounded, so
  // 22.4 is stored as 22.
  if (velocityLossStop_ && velocityLoss_.loss()) {
    record["stopReason"] = "velocityLoss";
    record["velocityLoss"] = std::round(*velocityLoss_.loss());
  }
  return record;
}

void TrainingController::sendToPhone() {
  // The loss is handed over only if it ended the set; otherwise it is absent and the text gets no
  // stop line.
  SetForPhone set{parameters_.uniqueCode(), endedAt_, parts_.store.column().columnDataList(), tableData_,
                  velocityLossStop_ ? velocityLoss_.loss() : std::nullopt};
  const auto code = makeSetCode(set);
  // Reached when even the text without repetitions is too long; the results stay open without a
  // code.
  if (!code) {
    services_.toast.show(services_.texts.t("phone.tooLong"));
    return;
  }
  historyDetail_.setPhoneCode(phoneCodeView(*code, services_.texts));
  services_.changed();
}

void TrainingController::gotoHomePage() {
  const Json plan = services_.state.getPlanInfo();
  if (!touristLoginFlag_ && plan.is_object()) {
    parts_.outbox.send(cloudcalls::trainingActionClose(userId_, field(plan, "planId"), tableData_), {},
                       CloudOutbox::Ends::activePlan);
    // The plan is cleared after its closing call has been queued. The local copy taken above keeps
    // the plan's number usable for that call.
    services_.state.setPlanInfo(nullptr);
  }
  parts_.store.mutateColumn([](ColumnModule& column) { column.clearColumnData(); });
  parts_.store.mutateRealtime([](RealtimeModule& realtime) { realtime.clearRealtimeData(); });
  // The move replaces this screen, so it runs after the action that asked for it has returned.
  const std::string url = buildRoute(routes::home, Json{{"active", active_}});
  // The posted step carries its own copy of the address and a reference to the navigator, not this
  // controller, which the move replaces.
  scope_.post([&navigator = services_.navigator, url] { navigator.redirectTo(url); });
}

// ---------------------------------------------------------------- views and goals

void TrainingController::handledToggle() {
  if (toggle_ == "board") {
    toggle_ = "scatter";
    centre_->onShown();
    if (!trajectoryOpened_) {
      // Marked at the first switch, so later switches do not reset axes the member may have chosen
      // since.
      trajectoryOpened_ = true;
      // The trajectory chart exists only once its view has been drawn.
      scope_.timeout(firstSwitchDelayMs, [this] {
        applyTestModeCharts(true);
        services_.changed();
      });
    }
  } else {
    toggle_ = "board";
  }
  services_.changed();
}

void TrainingController::openGoalDialog() {
  goalDialog_.open(goalForm_, velocityLoss_.goal());
  services_.changed();
}

void TrainingController::submitGoal(const Json& typed) {
  if (!goalDialog_.shown()) return;
  const GoalDialog::Verdict verdict = goalDialog_.submit(typed);
  // A form that is not accepted changes neither the goal nor the target and leads only to a
  // notice.
  if (verdict.record) {
    header_.closeUserMenu();
    velocityLoss_.setGoal(verdict.velocityLoss);
    // The repetitions already done are judged against the new goal, so the text shown fits it
    // without waiting for the next pull.
    velocityLoss_.recompute(parts_.store.column().columnDataList());
    submitGoal2(*verdict.record);
  } else {
    services_.toast.show(services_.texts.t(verdict.notice));
  }
  services_.changed();
}

void TrainingController::closeGoalDialog() {
  goalDialog_.close();
  header_.closeUserMenu();
  services_.changed();
}

void TrainingController::submitGoal2(const GoalRecord& goal) {
  // The stored form is also what goes to the machine with a pause and an end, so a change made now
  // counts for those messages too.
  goalForm_ = goal;
  // A count of 12.9 becomes 12; one that cannot be converted keeps the present target.
  trainCountMax_ = toInteger(goal.count, Rounding::towardZero).value_or(trainCountMax_);
  centre_->applyGoals(toJson(goalForm_));
  services_.changed();
}

std::optional<LiveMembers> TrainingController::liveView() const {
  // A live frame moves the board and the curve's state, starts the pull and names its phase; the
  // choice lists and texts beside them stay.
  LiveMembers live = centre_->liveView();
  // The charts give paths from the top of their own view. Here that view sits under "centre", so
  // each path needs this key in front to name the same member as in view().
  for (LiveMember& member : live) member.path.insert(member.path.begin(), "centre");
  live.push_back({{"started"}, startPullFlag_});
  // This must be formed exactly as "phase" in view(): null until a numbered repetition has moved,
  // and its number after that.
  live.push_back({{"phase"}, countPlan_ ? Json(*countPlan_) : Json(nullptr)});
  return live;
}

Json TrainingController::view() const {
  const TextCatalogue& t = services_.texts;
  // One pop-up serves both the pause and the end, so either flag shows it. The rest timer below
  // looks at the end flag alone and stays hidden during a pause.
  const bool resultsShown = historyDetailShow_ || stopTrainingFlag_;
  return Json{
      {"header", header_.view()},
      {"parameters", parameters_.view(t)},
      {"centre", centre_->view()},
      {"toggle", toggle_},
      {"holding", hold_.holding()},
      {"count", {{"current", trainCountCurrent_}, {"max", trainCountMax_}}},
      {"started", startPullFlag_},
      {"phase", countPlan_ ? Json(*countPlan_) : Json(nullptr)},
      {"buttons",
       {{"stopTraining", t.t("training.stopTraining")},
        {"handledToggle", t.t("training.handledToggle")},
        {"closeTraining", t.t("training.closeTraining")}}},
      {"ending",
       {{"show", closeTrainingFlag_},
        {"text", t.t("training.closeTrainingTip")},
        {"stalled", closeTrainingFlag_ && exchange_.stalled()},
        {"noAnswer", t.t("commonDialog.noAnswerTip")},
        {"retry", t.t("commonDialog.retryText")},
        {"cancel", t.t("commonDialog.cancelText")}}},
      {"results", resultsShown ? historyDetail_.view(t, services_.global.powerUnit) : Json{{"show", false}}},
      {"rest", historyDetailShow_ && parts_.rest ? parts_.rest->view() : Json{{"show", false}}},
      {"deleteConfirm",
       {{"show", deleteDataModelFlag_},
        {"title", t.t("commonDialog.modalTitle")},
        {"text", t.t("training.countDeleteConfirm1") + std::to_string(deleteDataIndex_) +
                     t.t("training.countDeleteConfirm2")},
        {"confirm", t.t("commonDialog.confirmText")},
        {"cancel", t.t("commonDialog.cancelText")}}},
      {"exitConfirm",
       {{"show", exitModelFlag_},
        {"title", t.t("commonDialog.modalTitle")},
        {"text", t.t("training.countFinishConfirm")},
        {"confirm", t.t("commonDialog.confirmText")},
        {"cancel", t.t("commonDialog.cancelText")}}},
      {"goal", goalDialog_.view(t)},
      {"velocityLoss", {{"text", velocityLoss_.shownText()}, {"warning", velocityLossWarning_}}},
      {"touristLoginFlag", touristLoginFlag_},
  };
}

}  // namespace velmork
