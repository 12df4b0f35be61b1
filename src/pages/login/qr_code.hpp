#pragma once
// QR symbols for the login code: byte mode (UTF-8), error correction H, the smallest version
// that holds the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmork {

struct QrSymbol {
  int size = 0;                   // modules per side
  std::vector<std::string> rows;  // "1" dark, "0" light, one text per row
};

// Nothing when the text is too long for any version.
std::optional<QrSymbol> encodeQr(std::string_view text);

}  // namespace velmork
