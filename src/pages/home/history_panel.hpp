#pragma once
// Panel 1 of the home screen: past trainings, one row each, and their results table on "Detail"
// (the results pop-up in its "history" mode). A member's list is the service's trained plans
// (the first 20) with the member's sets outside a plan kept on this station among them, marked
// so; a visitor's is the short history kept on this console, newest first. The list is loaded
// when the home screen loads and again whenever the panel is opened.
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/cloud_api.hpp"
#include "components/history_detail.hpp"
#include "core/async_scope.hpp"
#include "core/console_services.hpp"

namespace velmork {

class HistoryPanel {
 public:
  // `trainingCount` is the live-data store's target, the target of an entry that names none.
  HistoryPanel(ConsoleServices& services, PlanApi& api, std::int64_t trainingCount);
  ~HistoryPanel();
  HistoryPanel(const HistoryPanel&) = delete;
  HistoryPanel& operator=(const HistoryPanel&) = delete;

  void queryTrainHistoryList();
  // "Detail" of row `index`: the results pop-up with that training's table.
  void tapGo(std::size_t index);
  void closeHistoryDetail();

  // A page action: "detail" {index, key}, "close", or the pop-up's "phone" and "phoneClose". The key is the entry's `planId` (a
  // visitor's entries have none: their end time), so a tap never opens another entry's table.
  bool act(const std::string& name, const Json& args);

  Json view() const;

  // Integer percent of a row's bar: 0 without a done count, 100 when done passes the target.
  static int progress(const Json& entry, std::int64_t trainingCount);
  // "done/target" with 0 for a missing done count and the store's count for a missing target.
  static std::string progressText(const Json& entry, std::int64_t trainingCount);

  // state, for tests
  const Json& trainHistoryList() const { return trainHistoryList_; }
  bool historyDetailShow() const { return detail_.shown(); }
  const HistoryDetail& detail() const { return detail_; }

 private:
  static const Json& keyOf(const Json& entry);
  // The service's list and the sets kept here, newest first, the service's own order kept.
  void mergeLists();
  void sendToPhone();

  ConsoleServices& services_;
  PlanApi& api_;
  std::int64_t trainingCount_;
  bool touristLoginFlag_;
  std::int64_t userId_;
  Json trainHistoryList_ = Json::array();
  std::vector<bool> keptHere_;  // per row of the list: a set kept on this station
  Json cloudList_ = Json::array();
  Json keptList_ = Json::array();  // newest first
  HistoryDetail detail_;
  Json detailEntry_;  // the entry shown in the pop-up and its table, for "Send to phone"
  Json detailTable_;
  // The entry whose results are being asked for; a second "Detail" waits for that answer.
  bool detailPending_ = false;
  std::uint64_t listRequest_ = 0;  // only the newest list answer fills the list
  // How the member's last list call ended, for the hint an empty list shows (a visitor's empty
  // history shows none).
  enum class ListState { asking, answered, failed };
  ListState listState_ = ListState::asking;
  AsyncScope scope_;
};

}  // namespace velmork
