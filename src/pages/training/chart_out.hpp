#pragma once
// Where a training chart model sends its operations: the chart's name on the screen ("trajectory",
// "repetition") and a list of operations the page applies to that chart, in order:
//   {op:"option", option, replace?}   merge `option` into the chart; with `replace` the chart is
//                                      rebuilt from `option` alone (series data included)
//   {op:"append", series, points}     add [x, y] points to the end of one curve
//   {op:"bars", series, values}       add values to the end of one bar series
// Growing data only ever travels as append/bars; a whole series travels only in a rebuild.
#include <functional>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

using ChartOut = std::function<void(std::string_view chart, Json ops)>;

}  // namespace velmork
