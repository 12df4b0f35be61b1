#pragma once
// The training screen: one set on the machine from the first pull to the results. It files the
// machine's live samples and repetition summaries in the store, counts repetitions against the
// target, lets the member change parameters, set goals, delete a repetition, pause and end, and
// hands the results to the cloud (a member's plan set) or to the local history (a visitor).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_api.hpp"
#include "cloud/cloud_outbox.hpp"
#include "components/fit_header.hpp"
#include "components/goal_dialog.hpp"
#include "components/history_detail.hpp"
#include "components/rest_timer.hpp"
#include "core/async_scope.hpp"
#include "core/console_services.hpp"
#include "core/screen.hpp"
#include "link/live_store.hpp"
#include "link/machine_exchange.hpp"
#include "link/machine_link.hpp"
#include "link/machine_messages.hpp"
#include "pages/training/parameter_hold.hpp"
#include "pages/training/training_centre.hpp"
#include "pages/training/training_parameters.hpp"
#include "pages/training/velocity_loss.hpp"
#include "platform/clipboard.hpp"
#include "platform/keep_awake.hpp"
#include "platform/sound.hpp"

namespace velmork {

struct TrainingParts {
  MachineLink& link;
  LiveStore& store;
  CloudOutbox& outbox;  // cloud calls that must reach the service even across an outage
  Clipboard& clipboard;
  Sound& sound;
  KeepAwake& keepAwake;
  // Makes the screen's live charts; empty: the board, trajectory and repetition chart models.
  std::function<std::unique_ptr<TrainingCentre>(ConsoleServices&, LiveStore&)> makeCentre;
  RestTimer* rest = nullptr;  // the rest between sets, started when the results show
};

class TrainingController final : public ScreenController {
 public:
  static constexpr std::int64_t pauseTapMs = 1000;
  static constexpr std::int64_t endTapMs = 1000;
  static constexpr std::int64_t toggleTapMs = 500;
  static constexpr std::int64_t parameterSettleMs = 500;
  static constexpr std::int64_t endSettleMs = 1000;
  static constexpr std::int64_t firstSwitchDelayMs = 100;
  static constexpr std::int64_t targetNoticeMs = 3000;
  static constexpr double targetVolume = 0.8;
  static constexpr std::string_view trainingIcon = "/static/image/header/training.svg";

  TrainingController(ConsoleServices& services, TrainingParts parts, const Route& route);
  ~TrainingController() override;

  Json view() const override;
  // What a live frame moves: the board and curve state, whether the set started, its repetition.
  std::optional<LiveMembers> liveView() const override;
  void onShow() override;
  void onHide() override;
  void resendCharts() override;

  // Machine messages (the screen is the link's listener while it lives).
  void buildStatusInfo(const Json& data, std::int64_t dataIndex);
  void liveChanged();
  void buildPlanInfo(const Json& rule);
  void closeTrainingAction(const std::string& result, const Json& data = nullptr);
  // Offered once the machine has left three end checks unanswered: ask again (three more
  // checks), or give the end up and keep the set with what the console holds of it (its own
  // repetition summaries over the last table received). The machine's late words on an end
  // given up are only logged.
  void retryEnd();
  void cancelEnd();
  void stopTrainingAction(const Json& data);

  // Member actions (the page's buttons reach these through the tap guard where it applies).
  bool pressParameter(const std::string& name, int direction);
  // A held + or −: the console repeats the press while the page renews the hold.
  void holdStart(std::int64_t hold, const std::string& name, int direction);
  void holdRenew(std::int64_t hold);
  void holdStop(std::int64_t hold);
  void circleTap(const std::string& name, double step);
  void modifyRuleM01(const std::string& testMode);
  void stopTraining();
  void stopHistoryDetail();
  void closeTraining();
  void exitConfirm();
  void exitCancel();
  void getIndex(const std::string& type, int position);
  void deleteDataConfirm();
  void deleteDataCancel();
  void delHistoryDetail();
  void saveHistoryDetail();
  void handledToggle();
  void openGoalDialog();
  void submitGoal(const Json& typed);
  void closeGoalDialog();
  void submitGoal2(const GoalRecord& goal);

  // state, for tests
  std::int64_t currentCount() const { return trainCountCurrent_; }
  std::int64_t maxCount() const { return trainCountMax_; }
  std::int64_t deleteDataCount() const { return deleteDataCount_; }
  std::int64_t deleteDataIndex() const { return deleteDataIndex_; }
  bool startPullFlag() const { return startPullFlag_; }
  bool stopTrainingFlag() const { return stopTrainingFlag_; }
  bool closeTrainingFlag() const { return closeTrainingFlag_; }
  bool historyDetailShow() const { return historyDetailShow_; }
  bool exitModelFlag() const { return exitModelFlag_; }
  bool deleteDataModelFlag() const { return deleteDataModelFlag_; }
  const std::string& toggle() const { return toggle_; }
  const Json& tableData() const { return tableData_; }
  const GoalRecord& goalForm() const { return goalForm_; }
  const TrainingParameters& parameters() const { return parameters_; }
  const HistoryDetail& historyDetail() const { return historyDetail_; }
  const GoalDialog& goalDialog() const { return goalDialog_; }
  const VelocityLoss& velocityLoss() const { return velocityLoss_; }
  // Whether the set is ending, or ended, because it reached the velocity-loss goal.
  bool velocityLossStop() const { return velocityLossStop_; }
  std::optional<std::int64_t> countPlan() const { return countPlan_; }
  bool closePollRunning() const { return exchange_.running(); }
  bool holding() const { return hold_.holding(); }
  bool endStalled() const { return exchange_.stalled(); }
  FitHeader& header() { return header_; }

 private:
  static bool probeFromEnvironment();
  void probeFrame(const Json& message);
  void registerActions();
  void onMachineMessage(const Json& message);
  void parameterChanged();
  // Whether the parameter boxes can be reached: the screen is on top and nothing covers them.
  bool adjustable() const;
  void applyTestModeCharts(bool trajectoryToo);
  void closeTraining2();
  void closeTrainingAction2();
  void countPlanAlarm();
  VelocityLoss::Verdict judgeVelocityLoss();
  void speakRepetition(VelocityLoss::Verdict verdict);
  void sendToPhone();
  void gotoHomePage();
  std::vector<std::int64_t> deletedList() const;
  static Json normalisedTable(const Json& rows);
  Json localHistoryRecord() const;

  ConsoleServices& services_;
  TrainingParts parts_;

  Route option_;
  std::string active_;
  Json currentRule_;
  TrainingParameters parameters_;
  GoalRecord goalForm_;
  std::int64_t trainCountCurrent_ = 0;
  std::int64_t trainCountMax_ = GlobalModule::trainingCount;
  std::int64_t deleteDataCount_ = 0;
  std::int64_t deleteDataIndex_ = 0;
  const bool probeFrames_ = probeFromEnvironment();
  bool startPullFlag_ = false;
  bool stopTrainingFlag_ = false;
  bool closeTrainingFlag_ = false;
  bool endCancelled_ = false;  // the results came from the console, not the machine
  bool historyDetailShow_ = false;
  bool exitModelFlag_ = false;
  bool deleteDataModelFlag_ = false;
  std::string toggle_ = "board";
  bool trajectoryOpened_ = false;
  std::optional<std::int64_t> countPlan_;
  Json tableData_ = Json::array();
  Json alarmList_;
  std::int64_t userId_;
  bool touristLoginFlag_;
  std::uint64_t messageClaim_ = 0;
  bool covered_ = false;  // another screen lies over this one

  std::unique_ptr<TrainingCentre> centre_;
  HistoryDetail historyDetail_;
  GoalDialog goalDialog_;
  VelocityLoss velocityLoss_;
  bool velocityLossStop_ = false;
  bool velocityLossWarning_ = false;  // the newest repetition came within the warning band
  bool spokenCues_ = false;  // the person's own switch, read when the set begins
  std::string endedAt_;  // when the results showed, as the kept record and the phone's code say
  MachineExchange exchange_;
  FitHeader header_;
  ParameterHold hold_;
  AsyncScope scope_;  // last: ends first
};

}  // namespace velmork
