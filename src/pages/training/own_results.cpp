/*
 * Folds per-repetition summaries into table rows and lays them over a base table. Summaries that
 * parse become samples, pairRow() picks their fields through member pointers, and a row built here
 * displaces base rows of the same type. Base rows that stay come first in their old order, the new
 * rows after them. With no usable summary the count row is the only new one, so the base's other
 * rows survive.
 */
#include "pages/training/own_results.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/numbers.hpp"

namespace velmork {
namespace {

// Mean and peak of a series that may have gaps (a summary that lacked the field).
struct Series {
  double sum = 0;
  int n = 0;
  std::optional<double> peak;
  void add(double value) {
    // A gap counts neither in the sum nor in `n`: 100, NaN and 110 give a mean of 105.
    if (!std::isfinite(value)) return;
    sum += value;
    ++n;
  }
  void peakOf(double value) {
    if (!std::isfinite(value)) return;
    peak = peak ? std::max(*peak, value) : value;
  }
  // No samples gives null, so an unknown mean is not shown as 0 and nothing is divided by zero.
  Json mean() const { return n > 0 ? Json(roundTo(sum / n, 2)) : Json(nullptr); }
};

// A null `avgIn` marks an indicator without averages; when it is set, `avgOut` must be set too, as
// it is read without a check.
struct Pair {
  double RepetitionSummary::*avgIn;
  double RepetitionSummary::*avgOut;
  double RepetitionSummary::*maxIn;
  double RepetitionSummary::*maxOut;
};

// A row from CON and ECC averages and peaks; ECC values travel signed, the table shows sizes.
Json pairRow(const char* type, double target, const std::vector<RepetitionSummary>& reps, const Pair& pair) {
  Series in, out, both, peak;
  for (const RepetitionSummary& r : reps) {
    if (pair.avgIn) {
      in.add(r.*pair.avgIn);
      out.add(std::fabs(r.*pair.avgOut));
      // Both phases go in as separate samples: 100 in and -80 out give an `avgVal` of 90.
      both.add(r.*pair.avgIn);
      both.add(std::fabs(r.*pair.avgOut));
    }
    peak.peakOf(r.*pair.maxIn);
    peak.peakOf(std::fabs(r.*pair.maxOut));
  }
  Json row = Json::object();
  row["type"] = type;
  row["targetVal"] = target;
  if (pair.avgIn) {
    row["inVal"] = in.mean();
    row["outVal"] = out.mean();
    row["avgVal"] = both.mean();
  }
  row["maxVal"] = peak.peak ? Json(roundTo(*peak.peak, 2)) : Json(nullptr);
  return row;
}

}  // namespace

Json ownResultTable(const std::vector<Json>& summaries, const Json& lastTable, const GoalRecord& goal,
                    std::int64_t counted, std::int64_t target) {
  std::vector<RepetitionSummary> reps;
  for (const Json& rule : summaries) {
    if (auto summary = RepetitionSummary::fromJson(rule)) reps.push_back(*summary);
  }
  std::vector<Json> own;
  if (!reps.empty()) {
    own.push_back(pairRow("power", goal.power, reps,
                          {&RepetitionSummary::avgPowerIn, &RepetitionSummary::avgPowerOut,
                           &RepetitionSummary::maxPowerIn, &RepetitionSummary::maxPowerOut}));
    own.push_back(pairRow("speed", goal.speed, reps,
                          {&RepetitionSummary::avgSpeedIn, &RepetitionSummary::avgSpeedOut,
                           &RepetitionSummary::maxSpeedIn, &RepetitionSummary::maxSpeedOut}));
    own.push_back(pairRow("rfd", goal.rfd, reps,
                          {nullptr, nullptr, &RepetitionSummary::maxRfdIn, &RepetitionSummary::maxRfdOut}));
  }
  own.push_back({{"type", "count"},
                 {"targetVal", target},
                 {"allVal", counted},
                 {"finishVal", counted >= target ? "yes" : "no"}});

  Json table = Json::array();
  if (lastTable.is_array()) {
    for (const Json& row : lastTable) {
      const Json& type = field(row, "type");
      bool replaced = false;
      // The whole of `own` is compared for each base row, so two base rows of one type would both
      // be dropped.
      for (const Json& mine : own) replaced = replaced || mine["type"] == type;
      if (!replaced) table.push_back(row);
    }
  }
  for (Json& row : own) table.push_back(std::move(row));
  return table;
}

}  // namespace velmork
