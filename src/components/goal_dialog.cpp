/*
 * Checks the texts typed into the goal form and turns them into a goal record plus an optional
 * velocity-loss stop. open() takes the copy that submit() starts from. submit() runs check() on
 * each field, then readVelocityLoss(), and either hands back the record and closes, or keeps the
 * refused input in `typed_` and `failing_`. view() reads those two, so a refused form comes back
 * with its typed texts and marks. submit() never writes to `form_`: accepted values leave only
 * through the verdict.
 */
#include "components/goal_dialog.hpp"

#include <algorithm>
#include <cctype>

#include "core/text_catalogue.hpp"

namespace velmork {
namespace {

// Accepts text or a number; anything else counts as empty, which check() reports as a missing
// entry. For " 12 " the first kept index is 1 and the last is 2, so two characters remain: "12".
std::string trimmed(const Json& value) {
  std::string text;
  if (value.is_string()) text = value.get<std::string>();
  else if (value.is_number()) text = toText(value);
  else return {};
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The last return serves "rfd", the one name in `fieldOrder` without a branch. A new field needs
// its own branch or it gets that unit.
const char* unitOf(std::string_view name) {
  if (name == "count") return ":";
  if (name == "energe") return "(J):";
  if (name == "power") return "(W):";
  if (name == "pull") return "(kg):";
  if (name == "speed") return "(m/s):";
  if (name == "coast") return "(s):";
  if (name == "pos") return "(m):";
  return "(N/S):";
}

// A pointer to member lets submit() and view() walk `fieldOrder` instead of naming each field. The
// last return stands for "coast", so an unknown name would land there too.
double GoalRecord::*slotOf(std::string_view name) {
  if (name == "count") return &GoalRecord::count;
  if (name == "power") return &GoalRecord::power;
  if (name == "energe") return &GoalRecord::energe;
  if (name == "pull") return &GoalRecord::pull;
  if (name == "pos") return &GoalRecord::pos;
  if (name == "speed") return &GoalRecord::speed;
  if (name == "rfd") return &GoalRecord::rfd;
  return &GoalRecord::coast;
}

}  // namespace

void GoalDialog::open(const GoalRecord& goal, std::optional<int> velocityLoss) {
  form_ = goal;
  velocityLoss_ = velocityLoss;
  velocityLossFailing_ = false;
  failing_.clear();
  typed_ = Json::object();
  shown_ = true;
}

void GoalDialog::close() {
  shown_ = false;
  velocityLossFailing_ = false;
  failing_.clear();
  typed_ = Json::object();
}

// Msg1 stands for an empty field, Msg2 for a malformed one and Msg3 for a count out of range.
std::optional<std::string> GoalDialog::check(std::string_view name, const Json& value) {
  const std::string key = "goalSetting." + std::string(name);
  const std::string text = trimmed(value);
  if (text.empty()) return key + "Msg1";
  if (name == "count") {
    // A whole number without sign or point.
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return key + "Msg2";
    }
    const auto number = parseNumber(text);
    // "300" passes; "0" and "301" get Msg3.
    if (!number || *number <= 0 || *number > 300) return key + "Msg3";
    return std::nullopt;
  }
  const auto number = parseNumber(text);
  // Zero is accepted here, unlike for the count.
  if (!number || *number < 0) return key + "Msg2";
  return std::nullopt;
}

// The two optionals mean different things: an empty outer one is a refused value, a filled outer
// one with an empty inner one is "off".
std::optional<std::optional<int>> GoalDialog::readVelocityLoss(const Json& value) {
  if (value.is_null()) return std::optional<int>();
  // Must come before trimmed(), which would turn a boolean or an object into empty text and so
  // into "off".
  if (!value.is_string() && !value.is_number()) return std::nullopt;
  const std::string text = trimmed(value);
  if (text.empty() || text == "off") return std::optional<int>();
  const auto number = parseNumber(text);
  const auto percent = number ? toInteger(*number) : std::nullopt;
  // 10, 15 and so on up to 50 pass; 12 fails because 12 % 5 is 2, and 55 is above the maximum.
  if (!percent || *percent < velocityLossMin || *percent > velocityLossMax || *percent % velocityLossStep != 0) {
    return std::nullopt;
  }
  return std::optional<int>(static_cast<int>(*percent));
}

GoalDialog::Verdict GoalDialog::submit(const Json& typed) {
  Verdict verdict;
  GoalRecord record = form_;
  for (std::string_view name : fieldOrder) {
    const Json& value = field(typed, name);
    if (auto message = check(name, value)) {
      // Tested before the name is added, so only the first failing field sets the notice.
      if (verdict.failing.empty()) verdict.notice = *message;
      verdict.failing.emplace_back(name);
      continue;
    }
    // check() has parsed the same trimmed text, so the optional holds a number here.
    record.*slotOf(name) = *parseNumber(trimmed(value));
  }
  // A form without the choice keeps the stop in force.
  std::optional<int> velocityLoss = velocityLoss_;
  velocityLossFailing_ = false;
  // A missing key and a null differ: the first keeps the current stop, the second switches it off.
  if (typed.is_object() && typed.contains("velocityLoss")) {
    if (const auto read = readVelocityLoss(typed["velocityLoss"])) {
      velocityLoss = *read;
    } else {
      if (verdict.failing.empty()) verdict.notice = "goalSetting.velocityLossMsg";
      verdict.failing.emplace_back("velocityLoss");
      velocityLossFailing_ = true;
    }
  }
  if (verdict.failing.empty()) {
    verdict.record = record;
    verdict.velocityLoss = velocityLoss;
    close();
  } else {
    failing_ = verdict.failing;
    typed_ = typed.is_object() ? typed : Json::object();
  }
  return verdict;
}

Json GoalDialog::view(const TextCatalogue& t) const {
  Json fields = Json::array();
  for (std::string_view name : fieldOrder) {
    const std::string key(name);
    const Json& typed = field(typed_, name);
    const bool failing = std::find(failing_.begin(), failing_.end(), key) != failing_.end();
    fields.push_back({{"name", key},
                      {"label", t.t("indicator." + key) + unitOf(name)},
                      {"value", typed.is_null() ? Json(numberText(form_.*slotOf(name))) : typed},
                      {"failing", failing}});
  }
  Json choices = Json::array();
  // Built from the same constants readVelocityLoss() tests, so each choice offered is also
  // accepted.
  for (int percent = velocityLossMin; percent <= velocityLossMax; percent += velocityLossStep) {
    choices.push_back(percent);
  }
  return Json{{"show", shown_},
              {"title", t.t("goalSetting.title")},
              {"velocityLoss",
               {{"label", t.t("goalSetting.velocityLoss")},
                {"off", t.t("goalSetting.velocityLossOff")},
                {"value", velocityLoss_ ? Json(*velocityLoss_) : Json(nullptr)},
                {"choices", std::move(choices)},
                {"failing", velocityLossFailing_}}},
              {"placeholder", t.t("goalSetting.placeholder")},
              {"submit", t.t("goalSetting.submitBtn")},
              {"fields", std::move(fields)}};
}

}  // namespace velmork
