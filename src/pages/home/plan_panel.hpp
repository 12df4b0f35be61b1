#pragma once
// `plan`: panel 2 of the home screen. A member's plan groups as a strip of cards and the plans of
// the chosen group as a list; GO! hands a plan to the home screen's start exchange, the cross on
// a card deletes the whole group. A visitor sees only a hint. Built afresh each time the panel
// is opened: every opening loads the groups again and chooses the first.
#include <cstdint>
#include <functional>
#include <string>

#include "cloud/cloud_api.hpp"
#include "core/async_scope.hpp"
#include "core/console_services.hpp"

namespace velmork {

class PlanPanel {
 public:
  static constexpr std::int64_t refreshWindowMs = 1000;
  static constexpr std::string_view defaultGroupPicture = "/static/img/default/group1.svg";
  // The one text of this panel that is not in the catalogue.
  static constexpr std::string_view systemFault = "系统异常";

  // `start` is the home screen's start exchange (`tapGo(rule, plan)`).
  using Start = std::function<void(const Json& rule, const Json& plan)>;

  // Reads the member, the visitor flag and the stored modes, then loads the groups.
  PlanPanel(ConsoleServices& services, PlanApi& api, Start start);
  ~PlanPanel();
  PlanPanel(const PlanPanel&) = delete;
  PlanPanel& operator=(const PlanPanel&) = delete;

  void queryPlanGroupList();
  void refreshBtn();  // through the tap guard; no taps while busy
  void chooseMode(std::size_t index);
  // `tapGo` of a plan row, behind the tap guard's zero window.
  void tapGo(std::size_t index);
  void deletePlant(std::size_t index);
  void deleteModalConfirm();
  void deleteModalCancel();
  // The launch data came after the panel was built: a panel that had no modes takes them.
  void modesArrived(const Json& modes);
  // A list is on its way that replaces what the rows show (groups, a group's plans, or the
  // strip after a delete): the rows then start nothing.
  bool replacing() const { return groupsWaiting_ || plansWaiting_ || deleteWaiting_; }

  // A page action: `name` and its arguments. Cards and rows are named by index and key, so a
  // tap on what the page showed before a reload never reaches another group or plan.
  bool act(const std::string& name, const Json& args);

  Json view() const;

  // Integer percent of a group's bar: 0 when either count is missing or no plans, at most 100.
  static int groupProgress(const Json& group);
  // Count text of a plan row: "0" without a done count, else "done/total".
  static std::string countText(const Json& plan);
  // A parameter as shown: "-" when it is missing or zero.
  static std::string parameterText(const Json& value);

  // state, for tests
  const Json& planGroupList() const { return planGroupList_; }
  const Json& planList() const { return planList_; }
  std::size_t currentChooseIndex() const { return currentChooseIndex_; }
  bool btnLoading() const { return btnLoading_; }
  bool deleteModalShow() const { return deleteModalShow_; }

 private:
  void queryPlanList(const Json& group);
  // The shown plans are of `planListGroup_`: the frame goes back to that group's card, or, when
  // the group is no longer in the strip, its plans go too.
  void keepFrameWithListedPlans();
  void dropGroup(const Json& planGroupId);
  const Json* groupAt(std::size_t index, const Json& key) const;
  void changed() { services_.changed(); }

  ConsoleServices& services_;
  PlanApi& api_;
  Start start_;
  bool touristLoginFlag_;
  std::int64_t userId_;
  Json modeList_;
  Json planGroupList_;  // null until the first answer
  Json planList_ = Json::array();
  Json planListGroup_;  // `primaryKey` of the group whose plans `planList_` holds
  bool groupsFailed_ = false;  // the last group call was refused or failed
  bool groupsWaiting_ = false;
  bool plansWaiting_ = false;
  bool deleteWaiting_ = false;
  std::size_t currentChooseIndex_ = 0;
  bool btnLoading_ = false;
  bool deleteModalShow_ = false;
  Json selectPlan_;
  // Only the newest request of each list may fill it: a slow answer for a group tapped earlier
  // must not replace the plans of the group chosen since.
  std::uint64_t groupRequest_ = 0;
  std::uint64_t planRequest_ = 0;
  AsyncScope scope_;
};

}  // namespace velmork
