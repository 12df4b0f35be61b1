#pragma once
// JSON as the console writes and reads it. Records keep the field order the code built, and
// numbers go out the way the page and the peers write them (20, 21.5, 0.3: shortest text that
// reads back to the same value, no trailing ".0").
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/indexed_ordered_map.hpp"
#include "core/numbers.hpp"

namespace velmork {

// Insertion-ordered objects with a hash index (linear-time parsing of wide objects).
using Json = nlohmann::basic_json<IndexedOrderedMap>;

// Compact JSON text. Never throws: text that is not valid UTF-8 is written with replacement
// characters and non-finite numbers are written as null.
std::string toText(const Json& value);
// The same, written at the end of `out` (a message built around a large value copies nothing).
void appendText(std::string& out, const Json& value);

// Shortest text of a number that reads back to the same double ("20", "45.35924", "1e-7").
std::string numberText(double value);

// Parses JSON text; nothing for text that is not JSON, nests deeper than `maxDepth`, or has
// invalid UTF-8 inside strings. Never throws.
std::optional<Json> parseJson(std::string_view text, int maxDepth = 64);

// A finite number from a JSON number or from numeric text ("12.5", " 3 "); nothing otherwise.
std::optional<double> readNumber(const Json& value);
// The same from text.
std::optional<double> parseNumber(std::string_view text);
// readNumber, then toInteger: a usable integer or nothing.
std::optional<std::int64_t> readInteger(const Json& value, Rounding rounding = Rounding::exact);

// A field of an object, or null when the value is not an object or lacks the field.
const Json& field(const Json& object, std::string_view name);

// Lenient readers of one value a peer sent, the only ones the console has: each takes what a
// peer may reasonably send for the value and gives the fallback (or nothing) for anything else.
// None throws. Use them on `field(record, "name")`.
//
// A number or numeric text, else `fallback`.
double numberOr(const Json& value, double fallback);
// readInteger with a fallback.
std::int64_t integerOr(const Json& value, std::int64_t fallback, Rounding rounding = Rounding::exact);
// A string only; no other value is read as text.
std::optional<std::string> readText(const Json& value);
std::string textOr(const Json& value, std::string fallback = {});
// A string as it stands, any other value as its JSON text (an id may come as 7 or as "7").
std::string valueText(const Json& value);
// true/false, the texts "true"/"false", or a number or numeric text (non-zero is true).
std::optional<bool> readFlag(const Json& value);

// Whether two values are the same in all that their text shows: field order, the kind of each
// number (1, 1.0 and -0 are three values here) and the sign of a zero.
bool sameJson(const Json& a, const Json& b);

// Records are values: a copy shares nothing with the original.
inline Json deepCopy(const Json& record) { return record; }

}  // namespace velmork
