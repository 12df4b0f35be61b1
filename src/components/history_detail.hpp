#pragma once
// `history-detail`: the results pop-up. It shows a results table in eight fixed display rows and
// offers the buttons of its mode: "training" (delete or save a finished set), "stop" (continue a
// paused set) and "history" (close a past set). It never hides itself: its owner does, in
// answer to the event a button raised.
#include <array>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

class TextCatalogue;

class HistoryDetail {
 public:
  static constexpr std::array<std::string_view, 8> rowOrder{"power", "pull", "speed", "pos",
                                                            "energe", "rfd",  "coast", "count"};
  static constexpr std::array<std::string_view, 7> valueFields{"targetVal", "inVal",  "outVal",   "maxVal",
                                                               "avgVal",    "allVal", "finishVal"};

  // `mode` is "training", "stop", "history" or empty. A new showing has no note.
  void show(std::string mode);
  // A line under the table saying why the set ended: a catalogue key and what follows its text.
  void setNote(std::string key, std::string detail = {});
  void hide() { shown_ = false; }
  bool shown() const { return shown_; }
  const std::string& mode() const { return mode_; }

  // A new table: every display row is built afresh from the received row of its type, so a
  // field the new row lacks shows "-" rather than an older table's value.
  void setTableData(const Json& rows);

  // "Send to phone": the set's code as its owner made it ({rows, content, note}), shown over the
  // table until closed; null takes it away.
  void setPhoneCode(Json code) { phone_ = std::move(code); }
  bool phoneCodeShown() const { return !phone_.is_null(); }

  // The event a button of `mode` raises, or empty text when that button is not offered now.
  std::string press(std::string_view button) const;

  // One cell as shown: "-" for a missing value, null, "NaN" or a number that is not one.
  static std::string cellText(const Json& value);

  // `strengthUnit`: the unit the machine was given for the set shown; a past set's is not kept,
  // so the history shows kilograms, as the service keeps them.
  Json view(const TextCatalogue& t, std::string_view strengthUnit = "kg") const;

 private:
  bool shown_ = false;
  std::string mode_;
  std::string noteKey_, noteDetail_;
  Json phone_;
  std::array<Json, 8> rows_{};  // value fields per display row, objects
};

}  // namespace velmork
