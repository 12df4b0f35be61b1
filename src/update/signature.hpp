#pragma once
// Checking an update package against the updater's public key, in the minisign formats.
//
// The public-key setting is the Base64 text of a minisign public-key file; the package
// signature is the Base64 text of a minisign signature file. Both Ed25519 forms are accepted:
// "ED" (signature over the BLAKE2b-512 hash of the package, minisign's default) and the legacy
// "Ed" (signature over the package bytes). The global signature, over the signature and the
// trusted comment, is checked too, so that an edited trusted comment is refused.
#include <optional>
#include <string>
#include <string_view>

namespace velmork::update {

// Nothing when the package is signed by the key; otherwise the reason, for the ERROR status.
[[nodiscard]] std::optional<std::string> verifyPackageSignature(std::string_view package, std::string_view publicKeySetting,
                                                  std::string_view signatureSetting);

// Standard Base64 with padding; nothing for malformed input. Blanks and line ends are skipped.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace velmork::update
