#pragma once
// Update packages made in the test: ZIP archives (with the entries an attacker would craft)
// and minisign keys and signatures made with libsodium directly.
#include <string>
#include <vector>

namespace velmork::update::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool symbolicLink = false;  // content is the link target
};
std::string makeZip(const std::vector<ZipEntry>& entries);

struct MinisignKey {
  unsigned char keyId[8];
  unsigned char publicKey[32];
  unsigned char secretKey[64];
  // The updater's setting: Base64 of the public-key file.
  std::string setting() const;
};
MinisignKey makeKey();
// The package signature setting: Base64 of a signature file. `prehashed` picks "ED" over "Ed".
std::string sign(const MinisignKey& key, const std::string& data, bool prehashed = true,
                 const std::string& trustedComment = "timestamp:1765000000\tfile:update.zip");
std::string base64(const std::string& bytes);

}  // namespace velmork::update::testing
