#pragma once
// Local-time texts of the console. All take milliseconds since the epoch.
#include <cstdint>
#include <string>

namespace velmork {

// Hours, minutes, seconds and milliseconds without leading zeros: 09:05:03.070 -> "9:5:3.70".
std::string clockStamp(std::int64_t epochMs);
// "yyyy-mm-dd", as the header shows today's date.
std::string formatDate(std::int64_t epochMs);
// "YYYY-MM-DD hh:mm:ss", every part zero-padded, as a saved set's end time.
std::string formatDateTime(std::int64_t epochMs);

}  // namespace velmork
