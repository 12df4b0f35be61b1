#pragma once
// `goalSetting`: the goal dialog of the training screen. It works on a copy of the goal record
// taken when it opens; the page sends the typed texts with a submit, and only a submit whose
// every field passes reaches the record.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "link/machine_messages.hpp"

namespace velmork {

class TextCatalogue;

class GoalDialog {
 public:
  // Dialog order (four rows of two).
  static constexpr std::array<std::string_view, 8> fieldOrder{"count", "energe", "power", "pull",
                                                              "speed", "coast",  "pos",   "rfd"};

  // The velocity-loss stops offered, in percent of the set's best repetition speed.
  static constexpr int velocityLossMin = 10;
  static constexpr int velocityLossMax = 50;
  static constexpr int velocityLossStep = 5;

  struct Verdict {
    std::optional<GoalRecord> record;     // all passed
    std::optional<int> velocityLoss;      // with a record: the velocity-loss stop, or off
    std::vector<std::string> failing;     // field names, dialog order
    std::string notice;                   // catalogue key of the first failing field's message
  };

  // Opening: the dialog shows a copy of `goal` and the velocity-loss stop in force (nothing: off).
  // The stop is the console's own goal: it never joins the record the machine is sent.
  void open(const GoalRecord& goal, std::optional<int> velocityLoss = std::nullopt);
  void close();
  bool shown() const { return shown_; }

  // Checks the typed texts ({field: text}); on success the dialog closes.
  Verdict submit(const Json& typed);
  // The catalogue key of the message for one field's text, or nothing when it passes.
  static std::optional<std::string> check(std::string_view name, const Json& text);
  // The velocity-loss choice as the page sends it: null, "" or "off" for none, else a percent
  // the dialog offers. Nothing when it is neither.
  static std::optional<std::optional<int>> readVelocityLoss(const Json& value);

  Json view(const TextCatalogue& t) const;

 private:
  bool shown_ = false;
  GoalRecord form_;
  std::optional<int> velocityLoss_;
  bool velocityLossFailing_ = false;
  std::vector<std::string> failing_;
  Json typed_ = Json::object();  // what the last refused submit carried, shown again
};

}  // namespace velmork
