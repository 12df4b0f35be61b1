/*
 * Turns text into rows of '0' and '1' through libqrencode, copied into strings that outlive the
 * library's symbol.
 */
#include "pages/login/qr_code.hpp"

#include <qrencode.h>

#include <memory>

namespace velmork {

std::optional<QrSymbol> encodeQr(std::string_view text, QrCorrection correction, int maxVersion) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        correction == QrCorrection::medium ? QR_ECLEVEL_M : QR_ECLEVEL_H),
      &QRcode_free);
  // Null is the library's refusal, as for empty text; a symbol above `maxVersion` is encoded first
  // and then dropped.
  if (!code || code->version > maxVersion) return std::nullopt;
  QrSymbol symbol;
  symbol.size = code->width;
  symbol.rows.reserve(static_cast<std::size_t>(code->width));
  for (int y = 0; y < code->width; ++y) {
    std::string row(static_cast<std::size_t>(code->width), '0');
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 alone says dark; the higher bits describe the module's role.
      if (code->data[y * code->width + x] & 1) row[static_cast<std::size_t>(x)] = '1';
    }
    symbol.rows.push_back(std::move(row));
  }
  return symbol;
}

}  // namespace velmork
