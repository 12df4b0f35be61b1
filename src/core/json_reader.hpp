#pragma once
// The console's JSON parser: a single pass over the text that builds the `Json` value directly.
// Every machine frame goes through it (two thousand a second on a fast machine), so it reads the
// text in place instead of token by token. What it accepts and builds is exactly what nlohmann's
// parser builds from the same text (a fuzz target compares the two): strict RFC 8259 with a
// leading UTF-8 byte-order mark skipped and a NUL byte after the value taken as the text's end;
// whole numbers without a sign as unsigned, with a minus sign as signed, either one too large for
// 64 bits as a double; a number too large for a double refused; strings checked as UTF-8 and their
// escapes (surrogate pairs included) resolved; a repeated key keeps its first place and takes the
// last value.
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace velmork {

// The value of `text`, or nothing when it is not one JSON value (with whitespace around it) or
// nests arrays and objects deeper than `maxDepth`. Never throws except for lack of memory.
std::optional<Json> readJson(std::string_view text, int maxDepth);

}  // namespace velmork
