#pragma once
// QR symbols: byte mode (UTF-8), the smallest version that holds the text. The login code uses
// error correction H; a set's data, long and read at arm's length, M up to a version a phone
// camera still reads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmork {

struct QrSymbol {
  int size = 0;                   // modules per side
  std::vector<std::string> rows;  // "1" dark, "0" light, one text per row
};

enum class QrCorrection { medium, high };

// Nothing when the text is too long for any version (or for `maxVersion`, 1 to 40).
std::optional<QrSymbol> encodeQr(std::string_view text, QrCorrection correction = QrCorrection::high,
                                 int maxVersion = 40);

}  // namespace velmork
