#pragma once
// The debug user's link status panel: when each kind of machine message last arrived.
#include "core/json.hpp"
#include "link/live_store.hpp"

namespace velmork {

// Four lines of two labelled values: [[left, right], ...], labels fixed, values from the store.
Json linkStatusView(const GlobalModule& global);

}  // namespace velmork
