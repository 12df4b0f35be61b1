/*
 * Renders a set as comma-separated lines and looks for the longest run of its newest repetitions
 * that still encodes as a QR symbol. makeSetCode tries the whole set first, then halves its way to
 * the smallest number of older repetitions to drop, and each attempt builds the text afresh with
 * setCodeText. phoneCodeView turns the chosen code into rows, content and note. Unusable values
 * become empty fields, so the columns of a line stay in place.
 */
#include "pages/training/set_code.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "core/text_catalogue.hpp"

namespace velmork {
namespace {

// The heading line and the repetition lines both walk this array, so its order is the column order
// and the two cannot drift apart. The same holds for rowFields below.
constexpr std::array<std::string_view, 10> repetitionFields{
    "maxPowerIn", "maxPowerOut", "avgPowerIn", "avgPowerOut", "maxSpeedIn",
    "maxSpeedOut", "avgSpeedIn", "avgSpeedOut", "maxRfdIn",   "maxRfdOut"};
constexpr std::array<std::string_view, 7> rowFields{"targetVal", "inVal",  "outVal",   "maxVal",
                                                    "avgVal",    "allVal", "finishVal"};

// A field as the line format takes it: no separators or line ends inside.
std::string cleaned(std::string text) {
  // Each separator becomes one space, so "a,b" gives "a b" and still fills one field.
  for (char& c : text) {
    if (c == ',' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string numberField(const Json& value) {
  const auto number = readNumber(value);
  return number && std::isfinite(*number) ? numberText(*number) : std::string();
}

std::string cellField(const Json& value) {
  if (value.is_string()) return cleaned(value.get<std::string>());
  if (value.is_number()) return numberField(value);
  return {};
}

}  // namespace

std::string setCodeText(const SetForPhone& set, std::size_t firstRepetition) {
  std::string text = "velmork-set,1\nmode," + cleaned(set.mode) + "\ndate," + cleaned(set.date) + "\n";
  if (set.velocityLossStop) text += "stop,velocityLoss," + numberText(std::round(*set.velocityLossStop)) + "\n";
  const std::size_t total = set.repetitions.size();
  // A start beyond the end is clamped, which leaves a text with headings and no repetition lines.
  const std::size_t first = std::min(firstRepetition, total);
  // With 28 of 40 repetitions left out this writes "cut,12,40".
  if (first > 0) text += "cut," + std::to_string(total - first) + "," + std::to_string(total) + "\n";
  text += "rep,countPlan";
  for (std::string_view name : repetitionFields) text += "," + std::string(name);
  text += "\n";
  for (std::size_t i = first; i < total; ++i) {
    const Json& repetition = set.repetitions[i];
    text += "rep," + numberField(field(repetition, "countPlan"));
    for (std::string_view name : repetitionFields) text += "," + numberField(field(repetition, name));
    text += "\n";
  }
  text += "row,type";
  for (std::string_view name : rowFields) text += "," + std::string(name);
  text += "\n";
  if (set.table.is_array()) {
    for (const Json& row : set.table) {
      if (!row.is_object()) continue;
      text += "row," + cellField(field(row, "type"));
      for (std::string_view name : rowFields) text += "," + cellField(field(row, name));
      text += "\n";
    }
  }
  return text;
}

std::optional<SetCode> makeSetCode(const SetForPhone& set) {
  const std::size_t total = set.repetitions.size();
  const auto attempt = [&](std::size_t first) -> std::optional<SetCode> {
    std::string text = setCodeText(set, first);
    auto symbol = encodeQr(text, QrCorrection::medium, SetCode::maxVersion);
    if (!symbol) return std::nullopt;
    return SetCode{std::move(text), std::move(*symbol), total - first, total};
  };
  // A set that fits whole skips the search and gets no cut line.
  if (auto whole = attempt(0)) return whole;
  // The fewest older repetitions left out: what fits only grows as more are left out.
  std::size_t fits = total;  // leaving out all of them
  auto best = attempt(total);
  if (!best) return std::nullopt;
  std::size_t fails = 0;
  // Leaving out `fails` repetitions is known not to fit, leaving out `fits` is, and best holds the
  // code for `fits`. With 40 repetitions the first try is 20, then 10 or 30, until the two bounds
  // are neighbours.
  while (fits - fails > 1) {
    const std::size_t middle = fails + (fits - fails) / 2;
    if (auto code = attempt(middle)) {
      fits = middle;
      best = std::move(code);
    } else {
      fails = middle;
    }
  }
  return best;
}

Json phoneCodeView(const SetCode& code, const TextCatalogue& t) {
  std::string note;
  if (code.repetitionsShown < code.repetitionsTotal) {
    note = t.t("phone.cut1") + std::to_string(code.repetitionsShown) + t.t("phone.cut2") +
           std::to_string(code.repetitionsTotal) + t.t("phone.cut3");
  }
  Json rows = Json::array();
  for (const std::string& row : code.symbol.rows) rows.push_back(row);
  return Json{{"rows", std::move(rows)}, {"content", code.text}, {"note", std::move(note)}};
}

}  // namespace velmork
