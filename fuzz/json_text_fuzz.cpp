// The console's JSON parser against nlohmann's on any text: both accept the same texts and build
// the same values (field order, kind of number, sign of a zero). A difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "core/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmork::Json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = velmork::readJson(text, 64);
  // The reference has no depth limit: deeper texts are compared on what both accept.
  Json theirs = Json::parse(text.begin(), text.end(), nullptr, false);
  const bool theyAccept = !theirs.is_discarded();
  if (ours.has_value() != theyAccept) {
    // Only nesting past the limit may part them, and only in one direction.
    if (!ours && theyAccept && !velmork::readJson(text, 1 << 20)) {
      std::fprintf(stderr, "the reference accepts a text the reader refuses\n");
      std::abort();
    }
    if (ours && !theyAccept) {
      std::fprintf(stderr, "the reader accepts a text the reference refuses\n");
      std::abort();
    }
    return 0;
  }
  if (ours && !velmork::sameJson(*ours, theirs)) {
    std::fprintf(stderr, "different values: %s against %s\n", ours->dump().c_str(), theirs.dump().c_str());
    std::abort();
  }
  return 0;
}
