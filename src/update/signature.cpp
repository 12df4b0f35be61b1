/*
 * Checks a package against a minisign public key and signature, both given as Base64 of the whole
 * minisign file. Decoding comes first and fills fixed-size arrays after checking lengths; then the
 * key ids are compared, the package signature is verified, and last the global signature over the
 * trusted comment. The functions that return an optional string use it for the error text, so an
 * empty result means success; decodeBase64 is the exception and returns the decoded bytes.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <array>
#include <vector>

namespace velmork::update {
namespace {

constexpr std::size_t keyIdBytes = 8;

struct PublicKey {
  std::array<unsigned char, keyIdBytes> keyId{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct SignatureFile {
  bool prehashed = false;
  std::array<unsigned char, keyIdBytes> keyId{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  // Held without its "trusted comment: " prefix, the form in which the global signature covers it.
  std::string trustedComment;
  std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
};

// The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": the last
// newline adds no empty line, though an empty line in the middle is kept.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string hexKeyId(const std::array<unsigned char, keyIdBytes>& id) {
  // minisign prints key ids as the little-endian number they are.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Runs from the last byte to the first: an id whose first byte is 0x01 and whose others are zero
  // prints as 0000000000000001.
  for (std::size_t i = keyIdBytes; i-- > 0;) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 0xf];
  }
  return out;
}

std::optional<std::string> decodeKeyFile(std::string_view setting, PublicKey& out) {
  const auto file = decodeBase64(setting);
  if (!file) return "the updater public key is not Base64 text";
  const auto fileLines = lines(*file);
  if (fileLines.size() < 2) return "the updater public key is not a minisign public-key file";
  // A second decoding: the file's own second line is Base64 too. The first line is a comment and
  // is not examined.
  const auto raw = decodeBase64(fileLines[1]);
  // The record is 2 + 8 + 32 = 42 bytes: algorithm, key id, key. The length has to be right before
  // the copies below use fixed offsets.
  if (!raw || raw->size() != 2 + keyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return "the updater public key is not an Ed25519 minisign key";
  std::copy(raw->begin() + 2, raw->begin() + 2 + keyIdBytes, out.keyId.begin());
  std::copy(raw->begin() + 2 + keyIdBytes, raw->end(), out.key.begin());
  return std::nullopt;
}

std::optional<std::string> decodeSignatureFile(std::string_view setting, SignatureFile& out) {
  const auto file = decodeBase64(setting);
  if (!file) return "the package signature is not Base64 text";
  const auto fileLines = lines(*file);
  constexpr std::string_view trustedPrefix = "trusted comment: ";
  // At least four lines are needed: a comment, the signature, the trusted comment and the global
  // signature.
  if (fileLines.size() < 4 || !fileLines[2].starts_with(trustedPrefix))
    return "the package signature is not a minisign signature file";
  const auto raw = decodeBase64(fileLines[1]);
  if (!raw || raw->size() != 2 + keyIdBytes + crypto_sign_BYTES)
    return "the package signature is not a minisign signature";
  const std::string_view algorithm(raw->data(), 2);
  // "ED" signs a hash of the package, "Ed" the package bytes themselves; this choice decides what
  // is verified later.
  if (algorithm == "ED") out.prehashed = true;
  else if (algorithm == "Ed") out.prehashed = false;
  else return "the package signature uses an unknown algorithm";
  std::copy(raw->begin() + 2, raw->begin() + 2 + keyIdBytes, out.keyId.begin());
  std::copy(raw->begin() + 2 + keyIdBytes, raw->end(), out.signature.begin());
  out.trustedComment = std::string(fileLines[2].substr(trustedPrefix.size()));
  const auto global = decodeBase64(fileLines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return "the package signature has no valid global signature";
  std::copy(global->begin(), global->end(), out.globalSignature.begin());
  return std::nullopt;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  // Repeated calls are harmless: sodium_init returns 1 when it is already initialised, and only a
  // negative value is a failure.
  if (sodium_init() < 0) return std::nullopt;
  // Four characters decode to three bytes, and the extra 3 cover a remainder: 10 characters get
  // room for 9 bytes. The string is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::optional<std::string> verifyPackageSignature(std::string_view package, std::string_view publicKeySetting,
                                                  std::string_view signatureSetting) {
  if (sodium_init() < 0) return "the signature library cannot be initialised";
  PublicKey key;
  if (auto error = decodeKeyFile(publicKeySetting, key)) return error;
  SignatureFile signature;
  if (auto error = decodeSignatureFile(signatureSetting, signature)) return error;
  // The ids only give a clearer message for a wrong key; the signature checks below decide.
  if (signature.keyId != key.keyId)
    return "the package was signed with another key (key id " + hexKeyId(signature.keyId) + ", expected " +
           hexKeyId(key.keyId) + ")";

  int verified;
  if (signature.prehashed) {
    // BLAKE2b at its full 64 bytes, the length that prehashed minisign signatures are made over.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes(package), package.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes(package), package.size(), key.key.data());
  }
  if (verified != 0) return "the package signature does not match the package";

  // The global signature covers the 64 signature bytes followed by the comment, in this order,
  // which ties the comment to this very signature.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trustedComment;
  if (crypto_sign_verify_detached(signature.globalSignature.data(), bytes(global), global.size(), key.key.data()) != 0)
    return "the trusted comment of the package signature does not match its global signature";
  return std::nullopt;
}

}  // namespace velmork::update
