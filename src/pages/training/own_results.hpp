#pragma once
// The results table of a set whose end the machine never answered: what the console holds of
// the set, in the machine's row format, so the member can still read and keep it. The last
// table the machine sent (a pause's interim results) is the base; the rows the console can
// tell from its own per-repetition summaries (power, speed, RFD and the count) replace that
// table's rows, being newer. Values the console cannot know stay as the base had them, or out.
#include <cstdint>
#include <vector>

#include "core/json.hpp"
#include "link/machine_messages.hpp"

namespace velmork {

// `summaries`: the repetitions kept (deleted ones already gone), as filed in the column store.
Json ownResultTable(const std::vector<Json>& summaries, const Json& lastTable, const GoalRecord& goal,
                    std::int64_t counted, std::int64_t target);

}  // namespace velmork
