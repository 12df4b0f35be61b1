/*
 * Builds update packages and their signatures for the tests. makeZip writes an archive through a
 * temporary file and returns its bytes, while makeKey, setting and sign assemble minisign texts
 * from libsodium calls. makeKey has to run first, because it starts libsodium and fills the key
 * that the other two read. Their results are Base64 twice over: first the binary record inside the
 * text, then the whole text.
 */
#include "test_package.hpp"

#include <minizip/zip.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace velmork::update::testing {

std::string makeZip(const std::vector<ZipEntry>& entries) {
  // mkstemp fills in the X's in place, so this must be a writable array. Its descriptor is closed
  // again because zipOpen64 opens the path itself.
  char path[] = "/tmp/velmork-test-zip-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  zipFile zip = zipOpen64(path, APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64");
  for (const auto& e : entries) {
    zip_fileinfo info{};
    // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4 and gives 0x81A40000, and a
    // link's 0120777 gives 0xA1FF0000.
    const unsigned mode = e.symbolicLink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    info.external_fa = static_cast<uLong>(mode) << 16;
    // Made on Unix (host 3), so that the mode in the attributes counts.
    zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                            (3 << 8) | 20, 0, 0);
    zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the central directory, so the archive can be read back only after this.
  zipClose(zip, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

MinisignKey makeKey() {
  // A repeated call returns 1, which is no error, so one test can make several keys.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  MinisignKey key{};
  randombytes_buf(key.keyId, sizeof key.keyId);
  crypto_sign_keypair(key.publicKey, key.secretKey);
  return key;
}

std::string MinisignKey::setting() const {
  // Tag, key id and key make 2 + 8 + 32 = 42 bytes, which is 56 Base64 characters without padding.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(keyId), 8);
  raw.append(reinterpret_cast<const char*>(publicKey), 32);
  return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
}

std::string sign(const MinisignKey& key, const std::string& data, bool prehashed, const std::string& trustedComment) {
  unsigned char signature[crypto_sign_BYTES];
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, key.secretKey);
  } else {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         key.secretKey);
  }
  std::string raw = prehashed ? "ED" : "Ed";
  raw.append(reinterpret_cast<const char*>(key.keyId), 8);
  raw.append(reinterpret_cast<const char*>(signature), sizeof signature);
  // The second signature covers the 64 bytes of the first plus the comment text, without the tag,
  // the key id or the "trusted comment: " prefix. Changing either part invalidates it.
  std::string global(reinterpret_cast<const char*>(signature), sizeof signature);
  global += trustedComment;
  unsigned char globalSignature[crypto_sign_BYTES];
  crypto_sign_detached(globalSignature, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key.secretKey);
  const std::string file = "untrusted comment: signature from a test key\n" + base64(raw) + "\ntrusted comment: " +
                           trustedComment + "\n" +
                           base64(std::string(reinterpret_cast<const char*>(globalSignature), sizeof globalSignature)) +
                           "\n";
  return base64(file);
}

}  // namespace velmork::update::testing
