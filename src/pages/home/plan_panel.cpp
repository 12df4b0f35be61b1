/*
 * Loads a member's plan groups and the plans of one chosen group, and turns both into the data the
 * page draws. A group answer starts the plan query for its first card, so a full load is two calls
 * in a row, and the page's taps come in through act(). Answers may arrive late or out of order, so
 * each of the two queries numbers its requests and drops an answer that is not the newest. The
 * listed plans carry the key of their group, which lets the frame, the hints and a failed load be
 * checked against what is really shown.
 */
#include "pages/home/plan_panel.hpp"

#include <cmath>

#include "core/log.hpp"
#include "core/tap_guard.hpp"
#include "core/text_catalogue.hpp"
#include "core/toast.hpp"

namespace velmork {
namespace {

// The three pairs of a plan row, left column first.
constexpr const char* parameterPairs[3][2] = {
    {"powerIn", "powerOut"}, {"speedIn", "speedOut"}, {"elasticRatio", "resistanceRatio"}};

// A count as shown inside "a/b": "-" when the service sent none.
std::string countPart(const Json& value) { return value.is_null() ? "-" : valueText(value); }

// Answers go through here before they are looped over, so null or an object reads as no entries.
Json listOrEmpty(const Json& data) { return data.is_array() ? data : Json::array(); }

// A name or type the service sent as null shows as a dash, not as "null".
std::string shownText(const Json& value) { return value.is_null() ? "-" : valueText(value); }

}  // namespace

// User id 0 marks a visitor. The query comes last because it reads the flag and the id set above;
// for a visitor it makes no call.
PlanPanel::PlanPanel(ConsoleServices& services, PlanApi& api, Start start)
    : services_(services),
      api_(api),
      start_(std::move(start)),
      touristLoginFlag_(services.state.getUserId() == 0),
      userId_(services.state.getUserId()),
      modeList_(services.state.getFitnessModeList()),
      scope_(services.loop) {
  queryPlanGroupList();
}

PlanPanel::~PlanPanel() = default;

// Whole percent, rounded down and capped: 7 of 12 gives 58, 13 of 12 gives 100. Unreadable
// numbers, and an amount of zero or less, give 0 and so never reach the division.
int PlanPanel::groupProgress(const Json& group) {
  const auto done = readNumber(field(group, "planSchedule"));
  const auto amount = readNumber(field(group, "planAmount"));
  if (!done || !amount || *amount <= 0 || *done <= 0) return 0;
  return static_cast<int>(std::min(100.0, std::floor(*done / *amount * 100)));
}

// No current count gives a plain "0" without a total; a count of 3 with no total gives "3/-".
std::string PlanPanel::countText(const Json& plan) {
  const Json& done = field(plan, "currentCount");
  if (done.is_null()) return "0";
  return valueText(done) + "/" + countPart(field(plan, "totalCount"));
}

// Zero shows as a dash just like null, so a parameter that is not set and one set to 0 look the
// same. Text that does not read as a number is shown as it came.
std::string PlanPanel::parameterText(const Json& value) {
  if (value.is_null()) return "-";
  if (const auto number = readNumber(value)) return *number == 0 ? "-" : numberText(*number);
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  return "-";
}

void PlanPanel::queryPlanGroupList() {
  // A visitor gets an empty array, which view() treats as loaded and answers with the hint.
  if (touristLoginFlag_) {
    planGroupList_ = Json::array();
    changed();
    return;
  }
  // Stays set through both calls: it is cleared by a failed or empty group answer, or else by the
  // plan answer that follows. Until then refreshBtn() does nothing.
  btnLoading_ = true;
  groupsWaiting_ = true;
  const std::uint64_t request = ++groupRequest_;
  api_.queryPlanGroupList(userId_, scope_.guard([this, request](const CloudResult& result) {
    // With requests 1 and 2 under way, the answer to 1 finds the counter at 2 and changes nothing,
    // whichever comes first.
    if (request != groupRequest_) return;
    groupsWaiting_ = false;
    groupsFailed_ = !result.success();
    const Json groups = listOrEmpty(result.data());
    if (!result.success()) {
      // The request layer told the member; what was shown stays.
      btnLoading_ = false;
    } else if (groups.empty()) {
      planGroupList_ = Json::array();
      planList_ = Json::array();
      planListGroup_ = nullptr;
      btnLoading_ = false;
    } else {
      planGroupList_ = groups;
      // The frame goes to the first card before its plans are here; if they fail to load,
      // keepFrameWithListedPlans() puts it back.
      currentChooseIndex_ = 0;
      // Plans of a group the strip no longer has go now, not when the first group's plans come.
      bool listedGroupStays = false;
      for (const Json& group : planGroupList_) listedGroupStays |= field(group, "primaryKey") == planListGroup_;
      if (!listedGroupStays) {
        planList_ = Json::array();
        planListGroup_ = nullptr;
      }
      queryPlanList(planGroupList_[0]);
    }
    changed();
  }));
  changed();
}

// Requests are counted apart from the group query's, so tapping quickly through the cards leaves
// the plans of the last one tapped. The key is captured with the request, because the strip may
// have changed by the time the answer comes.
void PlanPanel::queryPlanList(const Json& group) {
  const std::uint64_t request = ++planRequest_;
  plansWaiting_ = true;
  api_.queryPlanList(userId_, field(group, "primaryKey"),
                     scope_.guard([this, request, key = field(group, "primaryKey")](const CloudResult& result) {
                       if (request != planRequest_) return;
                       plansWaiting_ = false;
                       if (result.success()) {
                         planList_ = listOrEmpty(result.data());
                         planListGroup_ = key;
                       } else {
                         keepFrameWithListedPlans();
                       }
                       btnLoading_ = false;
                       changed();
                     }));
}

// After a failed plan query the old plans are still listed, so the frame must return to their
// card: with card 2's plans shown and a failed tap on card 0, the index goes back to 2. If that
// group has left the strip, its plans go too. With no plans listed the frame stays on the tapped
// card.
void PlanPanel::keepFrameWithListedPlans() {
  if (planList_.empty()) return;
  for (std::size_t i = 0; planGroupList_.is_array() && i < planGroupList_.size(); ++i) {
    if (field(planGroupList_[i], "primaryKey") == planListGroup_) {
      currentChooseIndex_ = i;
      return;
    }
  }
  planList_ = Json::array();
  planListGroup_ = nullptr;
}

void PlanPanel::dropGroup(const Json& planGroupId) {
  if (!planGroupList_.is_array()) return;
  Json kept = Json::array();
  // Read before the strip is replaced, since the index means nothing in the shorter one.
  const Json chosenKey =
      currentChooseIndex_ < planGroupList_.size() ? field(planGroupList_[currentChooseIndex_], "primaryKey") : Json();
  for (const Json& group : planGroupList_) {
    if (field(group, "planGroupId") != planGroupId) {
      kept.push_back(group);
    } else if (field(group, "primaryKey") == planListGroup_) {
      planList_ = Json::array();
      planListGroup_ = nullptr;
    }
  }
  planGroupList_ = std::move(kept);
  // The chosen group is found again by its key: with card 2 chosen and card 0 deleted, the index
  // becomes 1. If the chosen group itself was deleted, the frame falls to the first card.
  currentChooseIndex_ = 0;
  for (std::size_t i = 0; i < planGroupList_.size(); ++i) {
    if (field(planGroupList_[i], "primaryKey") == chosenKey) currentChooseIndex_ = i;
  }
}

// Only fills a list that is still empty; modes already held are not replaced. tapGo() finds no
// rule to start until there are some.
void PlanPanel::modesArrived(const Json& modes) {
  if (listOrEmpty(modeList_).empty()) modeList_ = modes;
}

void PlanPanel::refreshBtn() {
  if (touristLoginFlag_ || btnLoading_) return;
  services_.tapGuard.guard(scope_.guard([this] { queryPlanGroupList(); }), refreshWindowMs);
}

void PlanPanel::chooseMode(std::size_t index) {
  if (!planGroupList_.is_array() || index >= planGroupList_.size()) return;
  currentChooseIndex_ = index;
  queryPlanList(planGroupList_[index]);
  changed();
}

void PlanPanel::tapGo(std::size_t index) {
  if (index >= planList_.size()) return;
  // What the row shows is about to be replaced: its plan may belong to a deleted group, or to
  // another card than the one framed.
  if (replacing()) {
    log::info("plan panel: GO! while the list is being replaced; ignored");
    return;
  }
  // A finished plan shows no GO!; a page that sends one anyway starts nothing.
  if (field(planList_[index], "recordFlag") == true) {
    log::warn("plan panel: GO! on a finished plan; ignored");
    return;
  }
  // The plan is captured by value, so the action does not depend on the index or on the list still
  // being the same when it runs.
  services_.tapGuard.guard(scope_.guard([this, plan = planList_[index]] {
                             const Json& type = field(plan, "planType");
                             for (const Json& rule : listOrEmpty(modeList_)) {
                               // The null check keeps a plan without a type from matching a mode
                               // record that has no code.
                               if (field(rule, "uniqueCode") == type && !type.is_null()) {
                                 start_(rule, plan);
                                 return;
                               }
                             }
                             // No mode record fits the plan's type, so nothing starts and the
                             // member is told.
                             services_.toast.show(std::string(systemFault));
                           }),
                           0);
}

void PlanPanel::deletePlant(std::size_t index) {
  if (!planGroupList_.is_array() || index >= planGroupList_.size()) return;
  // The group itself is kept rather than its index, so the confirmation deletes the one that was
  // tapped even if the strip is reloaded while the dialog is open.
  selectPlan_ = planGroupList_[index];
  deleteModalShow_ = true;
  changed();
}

void PlanPanel::deleteModalCancel() {
  deleteModalShow_ = false;
  changed();
}

void PlanPanel::deleteModalConfirm() {
  // The first confirmation closes the dialog before it calls the service, so a second tap sends no
  // second delete.
  if (!deleteModalShow_) return;
  deleteModalShow_ = false;
  deleteWaiting_ = true;
  const Json planGroupId = field(selectPlan_, "planGroupId");
  api_.deletePlanGroup(userId_, planGroupId, scope_.guard([this, planGroupId](const CloudResult& result) {
    deleteWaiting_ = false;
    if (result.success()) {
      services_.toast.show(services_.texts.t("plan.deleteSuccess"), "success");
      // Gone in the cloud: its card and plans go now, not when the reload answers.
      dropGroup(planGroupId);
      queryPlanGroupList();
    } else if (result.completed) {
      // Refused: the request layer showed the service's message; the strip is loaded again.
      queryPlanGroupList();
    } else {
      // The call did not complete, so there is no answer from the service to show: the strip is
      // left as it is and the message comes from here.
      services_.toast.show(services_.texts.t("plan.deleteFail"));
    }
    changed();
  }));
  changed();
}

// The index and the key must both fit, because the page may have sent a tap on a strip that has
// since changed. The pointer leads into the strip and must not be kept past its next change.
const Json* PlanPanel::groupAt(std::size_t index, const Json& key) const {
  if (!planGroupList_.is_array() || index >= planGroupList_.size()) return nullptr;
  const Json& group = planGroupList_[index];
  return field(group, "primaryKey") == key ? &group : nullptr;
}

// True means the action was recognised, even when a stale tap was ignored; false means an unknown
// name or an unusable index. The three actions without an index are handled before it is read.
bool PlanPanel::act(const std::string& name, const Json& args) {
  if (name == "refresh") {
    refreshBtn();
    return true;
  }
  if (name == "deleteConfirm") {
    deleteModalConfirm();
    return true;
  }
  if (name == "deleteCancel") {
    deleteModalCancel();
    return true;
  }
  const auto index = readNumber(field(args, "index"));
  // Far beyond any list (and beyond what a size can hold): refused before it is converted.
  if (!index || *index < 0 || *index > 1e9 || *index != std::floor(*index)) return false;
  const auto at = static_cast<std::size_t>(*index);
  const Json& key = field(args, "key");
  if (name == "choose" || name == "delete") {
    if (!groupAt(at, key)) {
      log::info("plan panel: the tapped group is no longer at that place; ignored");
      return true;
    }
    name == "choose" ? chooseMode(at) : deletePlant(at);
    return true;
  }
  if (name == "go") {
    // The same check as for groups, with the plan's own id as the key.
    if (at >= planList_.size() || field(planList_[at], "planId") != key) {
      log::info("plan panel: the tapped plan is no longer at that place; ignored");
      return true;
    }
    tapGo(at);
    return true;
  }
  return false;
}

Json PlanPanel::view() const {
  const TextCatalogue& t = services_.texts;
  Json groups = Json::array();
  Json plans = Json::array();
  // Anything but an array means no group list has been taken in yet, which the page must tell
  // apart from an empty one.
  const bool loaded = planGroupList_.is_array();
  // Plans are sent only together with groups; an empty strip sends neither.
  if (loaded && !planGroupList_.empty()) {
    for (std::size_t i = 0; i < planGroupList_.size(); ++i) {
      const Json& group = planGroupList_[i];
      const Json& cover = field(field(group, "fileDynamic"), "CoverPicture");
      const bool hasCover = cover.is_string() && !cover.get<std::string>().empty();
      groups.push_back({{"key", field(group, "primaryKey")},
                        {"cover", hasCover ? cover.get<std::string>() : std::string(defaultGroupPicture)},
                        {"name", shownText(field(group, "pgName"))},
                        {"mode", field(group, "mode").is_null() ? "" : valueText(field(group, "mode"))},
                        {"progress", t.t("plan.progress") + countPart(field(group, "planSchedule")) + "/" +
                                         countPart(field(group, "planAmount"))},
                        {"percent", groupProgress(group)},
                        {"chosen", i == currentChooseIndex_}});
    }
    for (const Json& plan : planList_) {
      Json pairs = Json::array();
      for (const auto& pair : parameterPairs) {
        Json lines = Json::array();
        for (const char* name : pair) {
          lines.push_back({{"label", t.t(std::string("lang.") + name)}, {"value", parameterText(field(plan, name))}});
        }
        pairs.push_back(std::move(lines));
      }
      const bool finished = field(plan, "recordFlag") == true;
      plans.push_back({{"key", field(plan, "planId")},
                       {"title", field(plan, "planType").is_null() ? std::string("-")
                                                                   : t.t("lang." + valueText(field(plan, "planType")))},
                       {"createTime", field(plan, "createTime").is_null() ? "" : valueText(field(plan, "createTime"))},
                       {"count", countText(plan)},
                       {"pairs", std::move(pairs)},
                       {"finished", finished}});
    }
  }
  // The load failure hint appears only while no list was ever taken in; a failed reload keeps the
  // strip and shows no hint here.
  return Json{
      {"loaded", loaded},
      {"hint", loaded && planGroupList_.empty() ? t.t("plan.visitorTip")
               : !loaded && groupsFailed_     ? t.t("plan.loadFailed")
                                              : ""},
      // A chosen group whose plans came as none says so under the strip.
      {"plansHint", loaded && !planGroupList_.empty() && planList_.empty() && !replacing() && !planListGroup_.is_null() &&
                            currentChooseIndex_ < planGroupList_.size() &&
                            field(planGroupList_[currentChooseIndex_], "primaryKey") == planListGroup_
                        ? t.t("plan.emptyGroup")
                        : ""},
      {"replacing", replacing()},
      {"refresh", {{"show", !touristLoginFlag_}, {"text", t.t("plan.refresh")}, {"busy", btnLoading_}}},
      {"groups", std::move(groups)},
      {"plans", std::move(plans)},
      {"finishedText", t.t("plan.finished")},
      {"go", "GO!"},
      {"colon", "："},
      {"deleteDialog",
       {{"show", deleteModalShow_},
        {"title", t.t("plan.deleteTitle")},
        {"text", t.t("plan.deleteContent")},
        {"confirm", t.t("plan.deleteConfirm")},
        {"cancel", t.t("plan.deleteCancel")}}},
  };
}

}  // namespace velmork
