// Peak memory of one update: a signed package of N MiB (default 511, the largest the updater
// takes is 512) is served over loopback by a child process; the updater checks the manifest,
// downloads the package, verifies its prehashed signature and unpacks it. The process's peak
// resident size (VmHWM, reset just before) less its size before is what the update cost.
// The bound is the package's size and 32 MiB: the package is held once.
//   update_memory_bench [MiB]
#include <arpa/inet.h>
#include <minizip/zip.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fake/fake_process.hpp"
#include "update/install_handoff.hpp"
#include "update/loop_http.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using namespace velmork;

namespace {

// Reads one number from the process's own status. The field is passed with its colon, so a line
// such as "VmRSS:     5120 kB" yields 5120: atol skips the blanks and stops at the unit. A field
// that is not there gives -1.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  // The length libsodium gives counts a closing NUL, which the resize below cuts off: 3 bytes need
  // 5 characters here and leave 4.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
std::string base64(const std::string& s) { return base64(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// A ZIP whose one entry is incompressible (as a .deb is), written a mebibyte at a time.
void writePackage(const fs::path& path, std::size_t mebibytes) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo info{};
  // Method 0 stores the bytes without compressing them, and the last argument asks for ZIP64
  // headers.
  zipOpenNewFileInZip64(zip, "velmork_9.9.9_amd64.deb", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1);
  std::vector<unsigned char> chunk(1u << 20);
  for (std::size_t i = 0; i < mebibytes; ++i) {
    randombytes_buf(chunk.data(), chunk.size());
    zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
  }
  // The entry has to be closed before the archive, as zipClose writes the directory that lists it.
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
}

// Sizes as minisign and libsodium's Ed25519 have them: an 8-byte key id, a 32-byte public key and
// a 64-byte secret key.
struct Key {
  unsigned char id[8], pub[32], sec[64];
};

// The updater's key setting and a prehashed minisign signature of the file, hashed as it is read.
std::pair<std::string, std::string> sign(const fs::path& path) {
  Key key;
  randombytes_buf(key.id, sizeof key.id);
  crypto_sign_keypair(key.pub, key.sec);
  crypto_generichash_state state;
  // Unkeyed BLAKE2b with a 64-byte result, the hash minisign signs in its prehashed form.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1u << 20);
  // The last read usually falls short and sets the stream's fail bit, so gcount decides whether
  // bytes are left to hash. With 1 MiB and 200 bytes, the second read fails yet hands over 200,
  // and the third hands over 0 and ends the loop.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
    crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(chunk.data()), static_cast<std::size_t>(in.gcount()));
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, hash, sizeof hash, key.sec);
  // "ED" marks a prehashed signature; the public key below carries "Ed" all the same. The record
  // is 2 + 8 + 64 = 74 bytes.
  std::string raw = "ED";
  raw.append(reinterpret_cast<char*>(key.id), 8).append(reinterpret_cast<char*>(signature), sizeof signature);
  const std::string comment = "timestamp:1765000000\tfile:update.zip";
  // The second signature covers the first one's 64 bytes followed by the trusted comment, so the
  // comment must be the very text written into the file below.
  std::string global(reinterpret_cast<char*>(signature), sizeof signature);
  global += comment;
  unsigned char globalSignature[crypto_sign_BYTES];
  crypto_sign_detached(globalSignature, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key.sec);
  const std::string file = "untrusted comment: bench\n" + base64(raw) + "\ntrusted comment: " + comment + "\n" +
                           base64(globalSignature, sizeof globalSignature) + "\n";
  std::string pub = "Ed";
  pub.append(reinterpret_cast<char*>(key.id), 8).append(reinterpret_cast<char*>(key.pub), 32);
  // Both texts are encoded once more as a whole, which leaves no line breaks: the signature can
  // then stand in the manifest's JSON string unescaped.
  return {base64("untrusted comment: minisign public key\n" + base64(pub) + "\n"), base64(file)};
}

// The update server, in a child process so that its memory is not the updater's.
pid_t serve(int listener, const std::string& manifest, const fs::path& package) {
  // The parent returns at once with the child's pid; the child stays in the loop below, serving
  // one connection at a time, until main's SIGTERM.
  const pid_t child = fork();
  if (child != 0) return child;
  for (;;) {
    const int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) continue;
    char request[4096];
    const ssize_t got = recv(peer, request, sizeof request - 1, 0);
    const std::string line(request, got > 0 ? static_cast<std::size_t>(got) : 0);
    // Only the start of the request line matters; any other request is answered with the package.
    if (line.rfind("GET /update.json", 0) == 0) {
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(manifest.size()) + "\r\n\r\n" + manifest;
      (void)!send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    } else {
      const auto size = fs::file_size(package);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(size) + "\r\n\r\n";
      (void)!send(peer, head.data(), head.size(), MSG_NOSIGNAL);
      const int file = ::open(package.c_str(), O_RDONLY);
      off_t offset = 0;
      // sendfile may send less than it was asked to and moves offset on by what it sent, so the
      // loop goes on from there. It ends at the full size, or when a call sends nothing or fails.
      while (offset < static_cast<off_t>(size) && sendfile(peer, file, &offset, size - offset) > 0) {
      }
      ::close(file);
    }
    ::close(peer);
  }
}

class YesDialog final : public QuestionDialog {
 public:
  // Answers inside the call itself, so the update does not wait for a person.
  void ask(std::string, std::string, std::function<void(bool)> answer) override { answer(true); }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 511;
  // A positive result means libsodium was already set up, so only a negative one is a failure.
  if (sodium_init() < 0) return 1;
  const fs::path work = fs::temp_directory_path() / ("velmork-bench-update-memory-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path package = work / "package.zip";
  writePackage(package, mebibytes);
  const auto [publicKey, signature] = sign(package);
  // Measured on the file, since the ZIP's headers add a little to the mebibytes asked for.
  const double packageMiB = static_cast<double>(fs::file_size(package)) / (1 << 20);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the kernel picks a free one; getsockname below learns which, for
  // the URLs.
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Listening starts before the fork, so a connection made before the child reaches accept waits
  // in the queue.
  listen(listener, 8);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const std::string manifest = R"({"version":"9.9.9","url":")" + base + R"(/package.zip","signature":")" + signature + R"("})";
  const pid_t server = serve(listener, manifest, package);
  ::close(listener);

  FakeProcessControl process;
  // Stands in for reading the version out of the package, and has to give the manifest's 9.9.9.
  update::DebianHandoff handoff(process, {"true"}, [](const fs::path&, const std::string&) {
    return std::optional<std::string>("9.9.9");  // the package's content is noise, not a .deb
  });
  YesDialog dialog;
  update::LoopHttp http;
  std::string error;
  update::UpdaterSettings settings{{{base + "/update.json"}, "0.3.3", {"linux", "x86_64"}}, publicKey, "velmork"};
  settings.workFolder = work;
  // Keeps the latest status, or its error where there is one, for the report if nothing is handed
  // off.
  update::Updater updater(settings, update::UpdaterParts{http, dialog, handoff, process, [&](const update::UpdaterStatus& s) {
                                                          error = s.error.value_or(s.status);
                                                        }});
  // The peak so far is forgotten: what follows is the update alone.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Read after the reset, so that the starting size and the peak count from the same moment.
  const long before = statusKiB("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  updater.checkWithDialog();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read before the clean-up and the report, so their memory does not count.
  const long peak = statusKiB("VmHWM:");

  kill(server, SIGTERM);
  // The child is reaped before the folder goes, so the package is no longer being served when it
  // is deleted.
  waitpid(server, nullptr, 0);
  fs::remove_all(work);
  const double costMiB = static_cast<double>(peak - before) / 1024;
  // The fake process control shows whether the hand-off was reached: exactly one waiter is
  // expected.
  const bool handedOff = process.waiters.size() == 1;
  std::printf("package %.1f MiB: update took %.1f MiB above the %.1f MiB before it (peak %.1f MiB) in %.1f s; %s\n",
              packageMiB, costMiB, before / 1024.0, peak / 1024.0, seconds,
              handedOff ? "handed off" : ("not handed off: " + error).c_str());
  // For a package of 511 MiB the bound is 543: a rise from 10 to 530 MiB costs 520 and holds. Exit
  // code 0 needs the hand-off as well, since an update that stopped early would cost little.
  const bool within = costMiB <= packageMiB + 32;
  std::printf("bound: package + 32 MiB = %.1f MiB: %s\n", packageMiB + 32, within ? "held" : "EXCEEDED");
  return handedOff && within ? 0 : 1;
}
