/*
 * Holds one results table and renders it with the buttons of the current mode. setTableData()
 * sorts received rows into the fixed slots of `rows_`, cellText() turns raw values into display
 * text, and view() puts together header, rows, note, buttons and phone code. press() changes
 * nothing: it only translates a button into the event its owner acts on. `mode_` decides both what
 * view() offers and what press() answers, so a new button has to be added to both.
 */
#include "components/history_detail.hpp"

#include <cmath>

#include "core/text_catalogue.hpp"

namespace velmork {
namespace {

// Only the pull row follows `strengthUnit`; the others have fixed units, and "count" has none.
std::string unitOf(std::string_view type, std::string_view strengthUnit) {
  if (type == "power") return "(W)";
  if (type == "pull") return "(" + std::string(strengthUnit) + ")";
  if (type == "speed") return "(m/s)";
  if (type == "pos") return "(m)";
  if (type == "energe") return "(cal)";
  if (type == "rfd") return "(N/S)";
  if (type == "coast") return "(s)";
  return "";
}

}  // namespace

// Drops the note and the phone code but keeps the rows. The table may therefore be set before or
// after show(), while setNote() and setPhoneCode() have to follow it.
void HistoryDetail::show(std::string mode) {
  mode_ = std::move(mode);
  shown_ = true;
  phone_ = nullptr;
  noteKey_.clear();
  noteDetail_.clear();
}

void HistoryDetail::setNote(std::string key, std::string detail) {
  noteKey_ = std::move(key);
  noteDetail_ = std::move(detail);
}

void HistoryDetail::setTableData(const Json& rows) {
  // Cleared before the type check, so input that is not a list empties the table.
  for (Json& row : rows_) row = Json::object();
  if (!rows.is_array()) return;
  for (const Json& received : rows) {
    const Json& type = field(received, "type");
    if (!type.is_string()) continue;
    for (std::size_t i = 0; i < rowOrder.size(); ++i) {
      // A type outside `rowOrder` matches no slot and is dropped. Two rows of one type merge:
      // {maxVal: 300} followed by {avgVal: 200} leaves both values, and a field present in both
      // takes the later one.
      if (rowOrder[i] != type.get<std::string>()) continue;
      for (std::string_view name : valueFields) {
        if (received.contains(name)) rows_[i][std::string(name)] = received[std::string(name)];
      }
    }
  }
}

std::string HistoryDetail::press(std::string_view button) const {
  if (!shown_) return {};
  // Handled ahead of the block below because it is the one button that works while the code is
  // shown.
  if (button == "phoneClose") return phoneCodeShown() ? "closePhoneCode" : std::string();
  // Under the code the table's own buttons cannot be reached.
  if (phoneCodeShown()) return {};
  if (button == "phone" && (mode_ == "training" || mode_ == "history")) return "sendToPhone";
  if (button == "delete" && mode_ == "training") return "delHistoryDetail";
  if (button == "save" && mode_ == "training") return "saveHistoryDetail";
  if (button == "continue" && mode_ == "stop") return "stopHistoryDetail";
  if (button == "close" && mode_ == "history") return "closeHistoryDetail";
  return {};
}

// Integers skip the finiteness test, which matters only for floating-point values.
std::string HistoryDetail::cellText(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return text == "NaN" ? "-" : text;
  }
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return "-";
  if (value.is_number()) return toText(value);
  return toText(value);
}

Json HistoryDetail::view(const TextCatalogue& t, std::string_view strengthUnit) const {
  // Eight headings: the row label, then one for each of the seven `valueFields` in the same order.
  // Reordering either side alone would put values under the wrong heading.
  Json header = Json::array({t.t("historyDetail.indicator") + "/" + t.t("historyDetail.peak"),
                             t.t("historyDetail.target"), t.t("historyDetail.centripetalTotal"),
                             t.t("historyDetail.centrifugalTotal"), t.t("historyDetail.max"), t.t("historyDetail.avg"),
                             t.t("historyDetail.total"), t.t("historyDetail.finishTrainingFlag")});
  Json rows = Json::array();
  // While hidden, the rows stay empty, though the header and buttons are still sent.
  if (shown_) {
    for (std::size_t i = 0; i < rowOrder.size(); ++i) {
      const std::string type(rowOrder[i]);
      Json cells = Json::array({Json{{"text", t.t("indicator." + type) + unitOf(type, strengthUnit)}}});
      for (std::string_view name : valueFields) {
        const Json& value = field(rows_[i], name);
        // Only the exact words "yes" and "no" are translated and given a tone; anything else in
        // this column goes through cellText(), so a missing flag shows "-".
        if (name == "finishVal" && value == "yes") {
          cells.push_back({{"text", t.t("historyDetail.yes")}, {"tone", "yes"}});
        } else if (name == "finishVal" && value == "no") {
          cells.push_back({{"text", t.t("historyDetail.no")}, {"tone", "no"}});
        } else {
          cells.push_back({{"text", cellText(value)}});
        }
      }
      rows.push_back({{"type", type}, {"cells", std::move(cells)}});
    }
  }
  // The names must match those press() tests. An empty or unknown mode gets no buttons.
  Json buttons = Json::array();
  if (mode_ == "training") {
    buttons.push_back({{"name", "delete"}, {"icon", "minus"}, {"text", t.t("historyDetail.delete")}});
    buttons.push_back({{"name", "save"}, {"icon", "plus"}, {"text", t.t("historyDetail.save")}});
  } else if (mode_ == "stop") {
    buttons.push_back({{"name", "continue"}, {"icon", "play"}, {"text", t.t("historyDetail.continue")}});
  } else if (mode_ == "history") {
    buttons.push_back({{"name", "close"}, {"icon", "close"}, {"text", t.t("historyDetail.close")}});
  }
  // In "stop" or an empty mode this is the whole entry, even if a code has been set.
  Json phone{{"show", false}};
  if (mode_ == "training" || mode_ == "history") {
    // Beside the table's buttons, not among them: the pop-up's own choices keep their places.
    phone = Json{{"show", shown_ && phoneCodeShown()},
                 {"offer", t.t("historyDetail.sendToPhone")},
                 {"title", t.t("historyDetail.phoneTitle")},
                 {"close", t.t("historyDetail.close")}};
    if (phoneCodeShown()) {
      // The code's fields are laid over the labels above, so one named "title" or "show" would
      // replace the value set there.
      for (const auto& [key, value] : phone_.items()) phone[key] = value;
    }
  }
  return Json{{"show", shown_},
              {"mode", mode_},
              {"header", std::move(header)},
              {"rows", std::move(rows)},
              {"note", shown_ && !noteKey_.empty() ? t.t(noteKey_) + noteDetail_ : std::string()},
              {"buttons", std::move(buttons)},
              {"phone", std::move(phone)}};
}

}  // namespace velmork
