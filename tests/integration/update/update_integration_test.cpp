// The updater against real peers: packages signed by the minisign program, a manifest and a
// package served over loopback HTTP, and the real waiter process of the Linux hand-off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "platform/linux/process_control.hpp"
#include "update/install_handoff.hpp"
#include "update/loop_http.hpp"
#include "update/signature.hpp"
#include "update/updater.hpp"
#include "package_files.hpp"

namespace velmork::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file is closed before the function returns. The tests rely on that, because they hand the file
// straight to another program or run it as a script.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// With `-w0` the output is one unwrapped line with no newline at its end, so it can be used as a
// setting without trimming.
std::string base64File(const fs::path& path) {
  // The settings hold the files' text in Base64, as `base64 -w0` writes it.
  return output("base64 -w0 '" + path.string() + "'");
}

// A minisign key pair made by the minisign program in a folder of the test's own.
class MinisignFixture : public ::testing::Test {
 protected:
  // Makes two key pairs: `k` is the one the tests verify against, and `o` serves only to sign as a
  // stranger. The process number in the folder's name keeps test programs that run at the same
  // time apart, and clearing the folder first removes what an earlier process with the same number
  // may have left.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmork-it-update-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // `-W` makes a key without a password, so neither this command nor the later signing has to
    // ask for one. That matters because run() gives the command an empty input.
    ASSERT_EQ(run("minisign -G -W -p " + (dir_ / "k.pub").string() + " -s " + (dir_ / "k.key").string()), 0);
    ASSERT_EQ(run("minisign -G -W -p " + (dir_ / "o.pub").string() + " -s " + (dir_ / "o.key").string()), 0);
    publicKey_ = base64File(dir_ / "k.pub");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The package signature setting for `file`, made by minisign.
  std::string sign(const fs::path& file, bool legacy = false, const char* key = "k.key") {
    // The suffix is added to the whole file name, giving `update.zip.minisig`, which is where
    // minisign writes a signature when no other place is named.
    const fs::path sig = file.string() + ".minisig";
    // One file is signed several times with different keys and formats. Removing the old signature
    // first means that a failed signing can't pass off the previous one as its result.
    fs::remove(sig);
    // `-l` signs in the legacy format; without it minisign signs a hash of the file. The trusted
    // comment given with `-t` is the text that the edited-comment case later looks for, so the two
    // must stay the same. EXPECT is used because ASSERT can't return from a function that gives a
    // value.
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / key).string() + " -m " +
                  file.string() + " -t 'velmork 0.3.4'"),
              0);
    return base64File(sig);
  }

  fs::path dir_;
  std::string publicKey_;
};

TEST_F(MinisignFixture, SignaturesOfTheMinisignProgram) {
  const fs::path zip = dir_ / "update.zip";
  const std::string bytes = makeZip(zip, {{"velmork_0.3.4_amd64.deb", "package"}});
  const std::string prehashed = sign(zip);
  const std::string legacy = sign(zip, true);
  const std::string foreign = sign(zip, false, "o.key");

  // Flipping the lowest bit of the last byte keeps the length the same, so only a check of the
  // content can tell the two apart.
  std::string tampered = bytes;
  tampered.back() ^= 0x01;
  // An edited trusted comment keeps the file's signature line valid but not the global one.
  std::string edited = *decodeBase64(prehashed);
  // The searched text is 13 characters long (7 for the name, 1 space, 5 for the version) and so is
  // its replacement, so nothing else in the signature file moves.
  edited.replace(edited.find("velmork 0.3.4"), 13, "velmork 9.9.9");
  writeFile(dir_ / "edited.minisig", edited);
  std::string malformed = *decodeBase64(prehashed);
  // The first line break ends the untrusted comment, so the offset of 5 lands on the fifth
  // character of the signature line. `*` is not in the Base64 alphabet, so that line can no longer
  // be decoded.
  malformed[malformed.find('\n') + 5] = '*';
  writeFile(dir_ / "bad.minisig", malformed);

  struct Case {
    const char* what;
    // A reference, not a copy: `bytes` and `tampered` are declared before the table and outlive
    // it.
    const std::string& data;
    std::string signature;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"prehashed", bytes, prehashed, true},
      {"legacy", bytes, legacy, true},
      {"tampered bytes", tampered, prehashed, false},
      {"tampered bytes, legacy", tampered, legacy, false},
      {"another key", bytes, foreign, false},
      {"edited trusted comment", bytes, base64File(dir_ / "edited.minisig"), false},
      {"malformed", bytes, base64File(dir_ / "bad.minisig"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is an optional error, and an empty one means the signature was accepted. On a
    // mismatch the test prints either the error or the word "accepted".
    const auto error = verifyPackageSignature(c.data, publicKey_, c.signature);
    EXPECT_EQ(!error, c.accepted) << error.value_or("accepted");
  }
}

// A small HTTP server on loopback: fixed answers by path, one request per connection.
class LoopbackServer {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  // The address is zeroed, so the port asked for is 0 and the system picks a free one;
  // getsockname() then reads back which. The thread starts last, in the body rather than in an
  // initializer, because it uses the listener and also members declared after `thread_`, which
  // must all exist by then.
  LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the socket is shut down: the shutdown wakes the blocked accept(), and
  // the loop must then find the flag set to end. The join comes before the members are destroyed,
  // since the thread uses them until it returns.
  ~LoopbackServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  // Gives a copy taken under the lock, so a test can look through it while the server thread may
  // still be adding to the original.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Takes connections one after another on the server's single thread. Each gets one answer and is
  // closed, which is why the reply carries `Connection: close`.
  void serve() {
    while (!stopping_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends the headers, however many pieces they arrive in. A
      // request body is not waited for, which is enough for GET.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // Takes the text between the first two spaces. For `GET /empty.json HTTP/1.1` the start is 4
      // and the next space is at 15, so 11 characters are taken. If the peer closes without
      // sending anything, the failed search plus 1 wraps to 0, the path is empty, and the answer
      // stays the 404.
      const auto start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      Answer a{404, "{}"};
      {
        // The lock covers only the record and the look-up. The answer is copied out, so sending it
        // does not hold up a test that calls answer() or requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto found = answers_.find(path); found != answers_.end()) a = found->second;
      }
      std::string response = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
      // A 204 reply has no body by the rules of HTTP, so it gets neither a length nor content.
      if (a.status != 204) response += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
      response += "\r\n";
      if (a.status != 204) response += a.body;
      // send() may take only part of the data, so the loop goes on from what was sent.
      // MSG_NOSIGNAL turns a connection closed by the peer into an ordinary error; without it the
      // signal would end the whole test program, for example when a download is broken off at its
      // size limit.
      for (std::size_t sent = 0; sent < response.size();) {
        const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(client);
    }
  }
  int listener_;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it on the test's thread while the server thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

class AnswerYes final : public QuestionDialog {
 public:
  void ask(std::string title, std::string, std::function<void(bool)> answer) override {
    titles.push_back(title);
    // Answers before ask() returns, so the update goes on within the same call and the test needs
    // no event loop.
    answer(true);
  }
  std::vector<std::string> titles;
};

// Records the hand-off instead of starting anything; the rest is the real thing.
class RecordingProcess final : public ProcessControl {
 public:
  std::filesystem::path programPath() override { return "/usr/lib/velmork/velmork"; }
  std::optional<std::string> start(const std::string&, const std::vector<std::string>&) override { return std::nullopt; }
  std::optional<std::string> startWaiter(const std::vector<std::string>& command, const fs::path&) override {
    // Keeps the command for the test to check and reports no error, so the updater carries on as
    // if the waiter had started.
    waiterCommand = command;
    return std::nullopt;
  }
  bool scheduledTaskExists(const std::string&) override { return false; }
  std::optional<std::string> runScheduledTask(const std::string&) override { return "none"; }
  // Returns, unlike a real exit, so the code after the call also runs and the test can see how
  // often an exit was asked for.
  void exitNow(int code) override { exitCodes.push_back(code); }
  std::vector<std::string> waiterCommand;
  std::vector<int> exitCodes;
};

// A real Debian package of that version, made by dpkg-deb.
std::string buildDeb(const fs::path& dir, const std::string& version) {
  const fs::path tree = dir / ("deb-" + version);
  fs::create_directories(tree / "DEBIAN");
  // The temporary stream closes the control file at the end of this statement, before dpkg-deb
  // reads it.
  std::ofstream(tree / "DEBIAN" / "control") << "Package: velmork\nVersion: " << version
                                              << "\nArchitecture: all\nMaintainer: Test <test@example.org>\n"
                                                 "Description: test package\n";
  const fs::path deb = dir / ("velmork_" + version + "_all.deb");
  // `--root-owner-group` records root as the owner of the packed files, so the build needs no root
  // rights. Only standard output is silenced; dpkg-deb's errors stay visible.
  const std::string command = "dpkg-deb --root-owner-group --build '" + tree.string() + "' '" + deb.string() + "' >/dev/null";
  // A failed build gives an empty string.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(deb, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(MinisignFixture, UpdateOverLoopbackHttp) {
  LoopbackServer server;
  const std::string deb = buildDeb(dir_, "0.3.4");
  ASSERT_FALSE(deb.empty());
  const std::string zip = makeZip(dir_ / "update.zip", {{"velmork_0.3.4_amd64.deb", deb}});
  const std::string signature = sign(dir_ / "update.zip");
  server.answer("/velmork-0.3.4.zip", {200, zip});
  const Json manifest = {{"version", "0.3.4"},
                         {"notes", "Charts"},
                         {"platforms", {{thisPlatform().key(), {{"url", server.url("/velmork-0.3.4.zip")}, {"signature", signature}}}}}};
  server.answer("/app/desktop/update.json", {200, toText(manifest)});
  server.answer("/empty.json", {204, ""});

  LoopHttp http;
  AnswerYes dialog;
  RecordingProcess process;
  DebianHandoff handoff(process, {"fake-install", "--yes"}, readDebField);
  std::vector<UpdaterStatus> statuses;
  std::mutex mutex;
  // Makes a new Updater for each check, while the dialog, hand-off, process and status list are
  // shared and add up across checks. The installed version is 0.3.3, so the manifest's 0.3.4
  // counts as newer.
  auto updater = [&](std::string address, std::uint64_t limit = 512ull * 1024 * 1024) {
    UpdaterSettings settings{{{std::move(address)}, "0.3.3", thisPlatform()}, publicKey_, "velmork-desktop-app", limit};
    return Updater(settings, UpdaterParts{http, dialog, handoff, process, [&](const UpdaterStatus& s) {
                                            std::lock_guard lock(mutex);
                                            statuses.push_back(s);
                                          }});
  };

  // The temporary Updater lives until the end of this statement, and the expectations right after
  // it need the check to be finished when the call returns.
  updater(server.url("/app/desktop/update.json")).checkWithDialog();
  EXPECT_TRUE(statuses.empty());
  // The two words given to the hand-off above, followed by the path of the unpacked package.
  ASSERT_EQ(process.waiterCommand.size(), 3u);
  EXPECT_EQ(process.waiterCommand[0], "fake-install");
  EXPECT_EQ(fs::path(process.waiterCommand[2]).filename(), "velmork_0.3.4_amd64.deb");
  EXPECT_EQ(readFile(process.waiterCommand[2]), deb);
  EXPECT_EQ(process.exitCodes, std::vector<int>{0});
  const auto requests = server.requests();
  // One request for the manifest and then one for the package, told apart by what they accept.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Accept: application/json"), std::string::npos);
  EXPECT_NE(requests[1].find("Accept: application/octet-stream"), std::string::npos);
  EXPECT_NE(requests[1].find("User-Agent: velmork-updater/0.3.3"), std::string::npos);
  // The package has to stay on disk after the check, because a real waiter would install it later.
  // No waiter runs here, so the test clears it away itself.
  fs::remove_all(fs::path(process.waiterCommand[2]).parent_path());

  // A package above the limit is refused while it arrives; a 204 without a body is a parse error.
  process.exitCodes.clear();
  // The archive can't fit in 64 bytes: a ZIP with one entry already needs 98 for its fixed headers
  // (30, 46 and 22), before any name or content.
  updater(server.url("/app/desktop/update.json"), 64).checkWithDialog();
  updater(server.url("/empty.json")).checkWithDialog();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].error, "Download request failed: the response is larger than 64 bytes");
  EXPECT_NE(statuses[1].error->find("parse error"), std::string::npos) << *statuses[1].error;
  EXPECT_TRUE(process.exitCodes.empty());

  // A manifest that names another version than the package's: nothing is installed, and it
  // says so, rather than offering the same version again at every start.
  statuses.clear();
  process.waiterCommand.clear();
  // The entry's name says 0.3.4 while the package's own control data says 0.3.5. The archive is
  // properly signed below, so it is the version inside the package that stops the update, not the
  // signature or the file name.
  const std::string other = makeZip(dir_ / "other.zip", {{"velmork_0.3.4_amd64.deb", buildDeb(dir_, "0.3.5")}});
  server.answer("/other.zip", {200, other});
  const Json otherManifest = {{"version", "0.3.4"},
                              {"platforms", {{thisPlatform().key(), {{"url", server.url("/other.zip")}, {"signature", sign(dir_ / "other.zip")}}}}}};
  server.answer("/other.json", {200, toText(otherManifest)});
  updater(server.url("/other.json")).checkWithDialog();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].error, "the update package holds version 0.3.5, not the offered 0.3.4");
  EXPECT_TRUE(process.waiterCommand.empty());
  EXPECT_TRUE(process.exitCodes.empty());
}

TEST_F(MinisignFixture, PlainHttpIsForLoopbackOnly) {
  LoopHttp http;
  // The address is from a block reserved for documentation, so no real server is meant to be
  // there. The exact message checked below separates a refusal by rule from a failed connection.
  HttpRequest request{"GET", "http://192.0.2.1/app/desktop/update.json", {}, std::nullopt, 2000};
  const HttpOutcome outcome = http.get(request, {});
  ASSERT_FALSE(outcome.response);
  EXPECT_EQ(outcome.failure, "plain http is only allowed to a loopback host");
}

// The Linux waiter outlives its starter: it runs the install command, then starts the program.
TEST_F(MinisignFixture, LinuxWaiterInstallsThenRelaunches) {
  const fs::path install = dir_ / "install.sh";
  const fs::path program = dir_ / "program.sh";
  // printf repeats its format for each argument, so the file gets one line per argument and shows
  // exactly how the command was split.
  writeFile(install, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "installed").string() + "'\n");
  writeFile(program, "#!/bin/sh\ntouch '" + (dir_ / "relaunched").string() + "'\n");
  fs::permissions(install, fs::perms::owner_all);
  fs::permissions(program, fs::perms::owner_all);

  LinuxProcessControl process;
  // If this path were read as shell text, it would split at the space and the semicolon, and the
  // second part would create `injected.deb` in the working directory. That is why the last check
  // looks for a relative path.
  const std::string awkward = (dir_ / "a b; touch injected.deb").string();
  ASSERT_FALSE(process.startWaiter({install.string(), "--yes", awkward}, program));
  // A real process on its own: wait for its mark, with a generous bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waiting for the relaunch mark is enough: the program starts after the install command, so by
  // then the list of arguments has been written.
  while (!fs::exists(dir_ / "relaunched") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(dir_ / "relaunched"));
  // Arguments arrive whole, never read as shell text.
  EXPECT_EQ(readFile(dir_ / "installed"), "--yes\n" + awkward + "\n");
  EXPECT_FALSE(fs::exists("injected.deb"));
}

// The waiter itself always starts (it is the shell): a command it could not run is found
// before the console hands over and ends, so the console keeps running.
TEST_F(MinisignFixture, LinuxWaiterRefusesACommandThatCannotRun) {
  const fs::path notExecutable = dir_ / "install.sh";
  writeFile(notExecutable, "#!/bin/sh\ntouch '" + (dir_ / "installed").string() + "'\n");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  LinuxProcessControl process;
  // The cases cover a bare name, which is looked up on PATH, and full paths, which are not. The
  // folder matters because it normally carries execute permission too, so a test of permission
  // alone would let it through.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not on PATH", "velmork-no-such-installer"},
      {"no such file", (dir_ / "missing").string()},
      {"not executable", notExecutable.string()},
      {"a folder", dir_.string()},
  };
  for (const auto& [what, program] : cases) {
    SCOPED_TRACE(what);
    const auto error = process.startWaiter({program, "package.deb"}, "/bin/true");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(program), std::string::npos) << *error;
  }
  // A name found on PATH is taken, as the shell would find it.
  EXPECT_FALSE(process.startWaiter({"true"}, "/bin/true"));
  // The script would leave this mark if it had been run in spite of the refusal.
  EXPECT_FALSE(fs::exists(dir_ / "installed"));
}

}  // namespace
}  // namespace velmork::update
