#include "pages/home/history_panel.hpp"

#include <cmath>

#include "core/log.hpp"
#include "core/text_catalogue.hpp"
#include "pages/home/plan_panel.hpp"
#include "pages/training/set_code.hpp"

namespace velmork {
namespace {

// Each name is both the field read from an entry and, after "lang.", the key of its label, so a
// renamed one has to change in both places.
constexpr const char* parameterPairs[3][2] = {
    {"powerIn", "powerOut"}, {"speedIn", "speedOut"}, {"elasticRatio", "resistanceRatio"}};

// A shown cell: an absent value is an empty cell.
std::string text(const Json& value) { return value.is_null() ? "" : valueText(value); }

// The target of an entry: its own when it has a usable one, else the store's.
double targetOf(const Json& entry, std::int64_t trainingCount) {
  const auto total = readNumber(field(entry, "totalCount"));
  return total ? *total : static_cast<double>(trainingCount);
}

}  // namespace

HistoryPanel::HistoryPanel(ConsoleServices& services, PlanApi& api, std::int64_t trainingCount)
    : services_(services),
      api_(api),
      trainingCount_(trainingCount),
      touristLoginFlag_(services.state.getUserId() == 0),
      userId_(services.state.getUserId()),
      scope_(services.loop) {
  queryTrainHistoryList();
}

HistoryPanel::~HistoryPanel() = default;

// With 7 done and no total of its own, an entry under a store count of 12 gives 58.33, cut down to
// 58.
int HistoryPanel::progress(const Json& entry, std::int64_t trainingCount) {
  const auto done = readNumber(field(entry, "currentCount"));
  if (!done || *done <= 0) return 0;
  const double target = targetOf(entry, trainingCount);
  // Tested before the division: 3 done against a target of 0 gives 100 and never divides by zero.
  if (*done > target) return 100;
  // Reached here with a target of zero only when nothing was done either.
  if (target <= 0) return 0;
  return static_cast<int>(std::floor(*done / target * 100));
}

// Shows the counts as they were sent, without reading them as numbers, whereas `progress()` falls
// back to the store's count when the total is unreadable.
std::string HistoryPanel::progressText(const Json& entry, std::int64_t trainingCount) {
  const Json& done = field(entry, "currentCount");
  const Json& total = field(entry, "totalCount");
  return (done.is_null() ? std::string("0") : text(done)) + "/" +
         (total.is_null() ? std::to_string(trainingCount) : text(total));
}

const Json& HistoryPanel::keyOf(const Json& entry) {
  const Json& planId = field(entry, "planId");
  return planId.is_null() ? field(entry, "trainingEndTime") : planId;
}

void HistoryPanel::queryTrainHistoryList() {
  if (touristLoginFlag_) {
    const Json stored = services_.state.getTrainHistoryList();
    trainHistoryList_ = Json::array();
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) trainHistoryList_.push_back(*it);
    services_.changed();
    return;
  }
  const Json kept = services_.state.getMemberTrainHistoryList(userId_);
  keptList_ = Json::array();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) keptList_.push_back(*it);
  mergeLists();
  services_.changed();
  const std::uint64_t request = ++listRequest_;
  api_.queryTrainedPlanList(userId_, scope_.guard([this, request](const CloudResult& result) {
    if (request != listRequest_) return;
    if (!result.success()) {
      // The request layer told the member; the list stays as it was.
      listState_ = ListState::failed;
      services_.changed();
      return;
    }
    listState_ = ListState::answered;
    const Json& data = result.data();
    cloudList_ = data.is_array() ? data : Json::array();
    mergeLists();
    services_.changed();
  }));
}

void HistoryPanel::mergeLists() {
  // Dates are "YYYY-MM-DD hh:mm:ss", so their texts order as the times do.
  const auto dateOf = [](const Json& entry) {
    const Json& end = field(entry, "trainingEndTime");
    return text(end.is_null() ? field(entry, "trainingBeginTime") : end);
  };
  trainHistoryList_ = Json::array();
  keptHere_.clear();
  std::size_t c = 0;
  std::size_t k = 0;
  while (c < cloudList_.size() || k < keptList_.size()) {
    const bool takeKept =
        k < keptList_.size() && (c >= cloudList_.size() || dateOf(keptList_[k]) >= dateOf(cloudList_[c]));
    trainHistoryList_.push_back(takeKept ? keptList_[k++] : cloudList_[c++]);
    keptHere_.push_back(takeKept);
  }
}

void HistoryPanel::tapGo(std::size_t index) {
  if (index >= trainHistoryList_.size() || detailPending_ || detail_.shown()) return;
  const Json& entry = trainHistoryList_[index];
  detailEntry_ = entry;
  if (touristLoginFlag_ || (index < keptHere_.size() && keptHere_[index])) {
    detailTable_ = field(entry, "tableData");
    detail_.setTableData(field(entry, "tableData"));
    detail_.show("history");
    if (field(entry, "stopReason") == "velocityLoss") {
      const auto loss = readNumber(field(entry, "velocityLoss"));
      detail_.setNote("historyDetail.velocityLossStop", loss ? "VL " + numberText(*loss) + " %" : std::string());
    }
    services_.changed();
    return;
  }
  detailPending_ = true;
  // The results belong to the entry's member, as the service delivered the entry.
  const Json& owner = field(entry, "userId");
  api_.queryHistoryList(field(entry, "planId"), owner.is_null() ? Json(userId_) : owner, scope_.guard([this](const CloudResult& result) {
    detailPending_ = false;
    if (!result.success()) return;  // no pop-up on a refusal or a failure
    detailTable_ = result.data();
    detail_.setTableData(result.data());
    detail_.show("history");
    services_.changed();
  }));
}

void HistoryPanel::sendToPhone() {
  // A past set's repetitions are not kept: its code carries the results rows.
  SetForPhone set{text(field(detailEntry_, "planType")), text(field(detailEntry_, "trainingEndTime")), {},
                  detailTable_.is_array() ? detailTable_ : Json::array(), std::nullopt};
  if (field(detailEntry_, "stopReason") == "velocityLoss") set.velocityLossStop = readNumber(field(detailEntry_, "velocityLoss"));
  const auto code = makeSetCode(set);
  if (!code) {
    services_.toast.show(services_.texts.t("phone.tooLong"));
    return;
  }
  detail_.setPhoneCode(phoneCodeView(*code, services_.texts));
  services_.changed();
}

void HistoryPanel::closeHistoryDetail() {
  if (!detail_.shown()) return;
  detail_.hide();
  services_.changed();
}

bool HistoryPanel::act(const std::string& name, const Json& args) {
  if (name == "close") {
    if (detail_.press("close") == "closeHistoryDetail") closeHistoryDetail();
    return true;
  }
  if (name == "phone") {
    if (detail_.press("phone") == "sendToPhone") sendToPhone();
    return true;
  }
  if (name == "phoneClose") {
    if (detail_.press("phoneClose") == "closePhoneCode") {
      detail_.setPhoneCode(nullptr);
      services_.changed();
    }
    return true;
  }
  if (name != "detail") return false;
  const auto index = readNumber(field(args, "index"));
  // Far beyond any list (and beyond what a size can hold): refused before it is converted.
  if (!index || *index < 0 || *index > 1e9 || *index != std::floor(*index)) return false;
  const auto at = static_cast<std::size_t>(*index);
  if (at >= trainHistoryList_.size() || keyOf(trainHistoryList_[at]) != field(args, "key")) {
    log::info("history panel: the tapped entry is no longer at that place; ignored");
    return true;
  }
  tapGo(at);
  return true;
}

Json HistoryPanel::view() const {
  const TextCatalogue& t = services_.texts;
  Json rows = Json::array();
  for (std::size_t index = 0; index < trainHistoryList_.size(); ++index) {
    const Json& entry = trainHistoryList_[index];
    const bool kept = index < keptHere_.size() && keptHere_[index];
    Json pairs = Json::array();
    for (const auto& pair : parameterPairs) {
      Json lines = Json::array();
      for (const char* name : pair) {
        lines.push_back(
            {{"label", t.t(std::string("lang.") + name)}, {"value", PlanPanel::parameterText(field(entry, name))}});
      }
      pairs.push_back(std::move(lines));
    }
    const Json& end = field(entry, "trainingEndTime");
    rows.push_back({{"key", keyOf(entry)},
                    {"title", t.t("lang." + text(field(entry, "planType")))},
                    {"date", text(end.is_null() ? field(entry, "trainingBeginTime") : end)},
                    {"pairs", std::move(pairs)},
                    {"progress", progressText(entry, trainingCount_)},
                    {"percent", progress(entry, trainingCount_)},
                    {"kept", kept ? Json(t.t("history.keptLocally")) : Json(nullptr)}});
  }
  // Under the list, the newest set's results, when the console holds them: a visitor's sets and
  // the sets kept on this station carry their table; the service lists its sets without one
  // (their table is asked for when a member opens one).
  Json latest = nullptr;
  if (!trainHistoryList_.empty()) {
    const Json& newest = trainHistoryList_.front();
    const Json& table = field(newest, "tableData");
    if (table.is_array() && !table.empty()) {
      HistoryDetail last;
      last.setTableData(table);
      last.show("");
      Json shown = last.view(t);
      latest = Json{{"title", t.t("history.lastSet")},
                    {"mode", t.t("lang." + text(field(newest, "planType")))},
                    {"header", std::move(shown["header"])},
                    {"rows", std::move(shown["rows"])}};
    }
  }
  std::string hint;
  if (!touristLoginFlag_ && trainHistoryList_.empty() && listState_ != ListState::asking) {
    hint = t.t(listState_ == ListState::failed ? "history.loadFailed" : "history.memberTip");
  }
  return Json{{"rows", std::move(rows)},
              {"hint", std::move(hint)},
              {"progressLabel", t.t("history.progress")},
              {"colon", "："},
              {"detailText", t.t("history.btnDetail")},
              {"detail", detail_.view(t)},
              {"latest", std::move(latest)}};
}

}  // namespace velmork
