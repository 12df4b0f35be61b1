#pragma once
// A set's data for the member's phone, without a network: the set as compact text in a QR code
// a phone camera reads at arm's length (error correction M, at most version 25). The text is a
// small line format with the machine's own field names, so a spreadsheet or a script on the
// phone can take it apart:
//
//   velmork-set,1
//   mode,M03
//   date,2027-01-02 08:15:00
//   stop,velocityLoss,22                      (only for a set ended on velocity loss)
//   cut,12,40                                 (only when the newest 12 of 40 repetitions fit)
//   rep,countPlan,maxPowerIn,...,maxRfdIn     then one "rep," line per repetition, oldest first
//   row,type,targetVal,...,finishVal          then one "row," line per results row
//
// A missing value is an empty field.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "pages/login/qr_code.hpp"

namespace velmork {

struct SetForPhone {
  std::string mode;                  // the mode's code ("M03")
  std::string date;                  // when the set ended, as the console shows it
  std::vector<Json> repetitions;     // the repetition summaries kept, oldest first
  Json table = Json::array();        // the results rows
  std::optional<double> velocityLossStop;  // the loss the set ended on
};

struct SetCode {
  static constexpr int maxVersion = 25;

  std::string text;
  QrSymbol symbol;
  std::size_t repetitionsShown = 0;
  std::size_t repetitionsTotal = 0;
};

// The text with the repetitions from `firstRepetition` on (the older ones left out).
std::string setCodeText(const SetForPhone& set, std::size_t firstRepetition = 0);
class TextCatalogue;

// The code with as many of the newest repetitions as fit; nothing when not even the set without
// its repetitions fits.
std::optional<SetCode> makeSetCode(const SetForPhone& set);
// What the results pop-up shows of it: {rows, content, note} (the note says what was left out).
Json phoneCodeView(const SetCode& code, const TextCatalogue& t);

}  // namespace velmork
