#pragma once
// Views travel as changes: what the page was last sent is compared with what a screen shows
// now, and only the difference goes out. A change is `[path, value]` (set the member or item at
// `path`) or `[path]` (remove the member at `path`); a path is a list of object member names and
// array positions from the root of the view message. Arrays of the same length are compared item
// by item; an array whose length changed, and an object whose `id` changed, are set whole, so
// removing ever names an object member, never an array item.
#include "core/json.hpp"

namespace velmork {

// Appends to `changes` what turns `before` into `after`; `path` is where both sit (it is used as
// scratch space and left as it was given).
void diffView(const Json& before, const Json& after, Json& path, Json& changes);

// Applies changes in order to `target`. False (with `target` partly changed) when a change is
// malformed or its path does not lead to a place in `target`: the receiver then asks for the
// whole view again.
bool applyViewChanges(Json& target, const Json& changes);

}  // namespace velmork
