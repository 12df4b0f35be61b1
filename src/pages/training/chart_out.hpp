#pragma once
// Where a training chart model sends its operations: the chart's name on the screen ("trajectory",
// "repetition") and a list of operations (`console:chart` in core/view_protocol.hpp). The screen
// binds it to `ConsoleServices::chart` with its own id. The models send a chart whole as "reset"
// followed by one "option" that carries every axis, style and series; growing data only ever
// travels as "append" (curve points) and "bars" (one bar pair).
#include <functional>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

using ChartOut = std::function<void(std::string_view chart, Json ops)>;

}  // namespace velmork
