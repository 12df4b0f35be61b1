// Signatures, unpacking and the installer hand-off of an update package.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/fake/fake_process.hpp"
#include "test_package.hpp"
#include "update/install_handoff.hpp"
#include "update/package_archive.hpp"
#include "update/signature.hpp"

namespace velmork::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Each case puts one package and one signature through verifyPackageSignature with the same public
// key, and no error means accepted. Signatures that fail for different reasons expect different
// messages, so a case also fails when the refusal comes from the wrong check.
TEST(PackageSignature, AcceptsBothFormsAndRefusesEveryTampering) {
  const MinisignKey key = makeKey();
  const MinisignKey other = makeKey();
  const std::string package = makeZip({{"velmork_0.3.4_amd64.deb", "debian package bytes"}});
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 0x01;

  // A signature file whose trusted comment was edited after signing.
  const auto editedComment = [&] {
    // The text searched for comes from sign's default trusted comment. Both it and its replacement
    // are 15 characters, so the file keeps its layout. The package signature inside still matches;
    // what fails is minisign's second signature, which covers the first one together with the
    // trusted comment. Hence the error expected below is about the comment.
    std::string file = *decodeBase64(sign(key, package));
    const auto at = file.find("file:update.zip");
    file.replace(at, 15, "file:other.zip!");
    return base64(file);
  }();
  // A legacy signature with its key id swapped for the updater's: the key id matches, the key does not.
  const auto foreignWithOurId = [&] {
    // Only the id is copied; the secret key stays that of `other`. Comparing ids alone would
    // accept this file, so the case expects the mismatch error of the signature check itself.
    MinisignKey forged = other;
    std::copy(std::begin(key.keyId), std::end(key.keyId), forged.keyId);
    return sign(forged, package, false);
  }();

  struct Case {
    const char* what;
    std::string data, signature;
    // nullopt means the signature must be accepted. A prefix is enough because some messages go on
    // with details, such as the key id of a generated key.
    std::optional<std::string> error;  // a prefix of the expected error
  };
  const std::vector<Case> cases = {
      {"prehashed ED", package, sign(key, package, true), std::nullopt},
      {"legacy Ed", package, sign(key, package, false), std::nullopt},
      {"tampered package", tampered, sign(key, package), "the package signature does not match the package"},
      {"tampered package, legacy", tampered, sign(key, package, false), "the package signature does not match"},
      {"another key", package, sign(other, package), "the package was signed with another key (key id "},
      {"another key with our key id", package, foreignWithOurId, "the package signature does not match"},
      {"edited trusted comment", package, editedComment, "the trusted comment of the package signature"},
      {"not Base64", package, "%%%not base64%%%", "the package signature is not Base64 text"},
      {"not a signature file", package, base64("hello\n"), "the package signature is not a minisign signature file"},
      {"truncated signature line", package,
       base64("untrusted comment: x\nRUQ=\ntrusted comment: t\n" + base64(std::string(64, 'x')) + "\n"),
       "the package signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = verifyPackageSignature(c.data, key.setting(), c.signature);
    if (!c.error) {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->substr(0, c.error->size()), *c.error) << *error;
    }
  }
  // Package and signature are valid here, so this error can only come from the key setting.
  EXPECT_EQ(verifyPackageSignature(package, "not a key", sign(key, package)), "the updater public key is not Base64 text");
}

// Gives each test an empty parent folder named after the process id, so test processes running at
// the same time do not share one. SetUp removes it first as well, because a run that crashed never
// reached TearDown and its leftovers would upset the checks for an empty folder.
class Unpacking : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = fs::temp_directory_path() / ("velmork-unpack-test-" + std::to_string(::getpid()));
    fs::remove_all(parent_);
    fs::create_directories(parent_);
  }
  void TearDown() override { fs::remove_all(parent_); }
  std::vector<fs::path> contents() const {
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(parent_)) all.push_back(fs::relative(e.path(), parent_));
    return all;
  }
  fs::path parent_;
};

TEST_F(Unpacking, ExtractsIntoANewFolder) {
  const auto result = extractPackage(makeZip({{"b.msi", "installer"}, {"docs/readme.txt", "read me"}, {"a.txt", "a"}}),
                                     parent_);
  // The streamed text is evaluated only when the assertion fails, which is when the variant holds
  // an ExtractFailure. Evaluated on success, std::get would throw.
  ASSERT_TRUE(std::holds_alternative<fs::path>(result)) << std::get<ExtractFailure>(result).error;
  const fs::path folder = std::get<fs::path>(result);
  EXPECT_EQ(folder.parent_path(), parent_);
  std::ifstream in(folder / "docs/readme.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "read me");
  // Files directly in the folder, by name.
  EXPECT_EQ(listFolder(folder), (std::vector<fs::path>{folder / "a.txt", folder / "b.msi"}));
}

TEST_F(Unpacking, RefusesEntriesThatLeaveTheFolder) {
  // The name "a/../../escaped.txt" starts inside the folder but resolves to "../escaped.txt", so
  // looking only at how a name begins would miss it. The backslash case is the same path with
  // Windows separators. The link matters because of the entry after it: written through the link,
  // link/passwd would land in /etc.
  const std::vector<std::pair<const char*, std::vector<ZipEntry>>> cases = {
      {"parent directory", {{"ok.txt", "fine"}, {"../escaped.txt", "evil"}}},
      {"nested parent", {{"a/../../escaped.txt", "evil"}}},
      {"backslash parent", {{"a\\..\\..\\escaped.txt", "evil"}}},
      {"absolute", {{"/tmp/velmork-escaped.txt", "evil"}}},
      {"drive letter", {{"C:/escaped.txt", "evil"}}},
      {"symbolic link", {{"link", "/etc", true}, {"link/passwd", "evil"}}},
  };
  for (const auto& [what, entries] : cases) {
    SCOPED_TRACE(what);
    const auto result = extractPackage(makeZip(entries), parent_);
    ASSERT_TRUE(std::holds_alternative<ExtractFailure>(result));
    EXPECT_NE(std::get<ExtractFailure>(result).error.find("update package holds"), std::string::npos)
        << std::get<ExtractFailure>(result).error;
    // Nothing is left behind, in the folder or beside it.
    EXPECT_TRUE(contents().empty());
  }
  // This path is outside parent_, where contents() does not look, so it needs a check of its own.
  EXPECT_FALSE(fs::exists("/tmp/velmork-escaped.txt"));
}

TEST_F(Unpacking, RefusesWhatIsNotAZipOrIsDamaged) {
  std::string content;
  // The product wraps at 32 bits and only its top byte is kept, giving 0, 158 and 60 for i = 0, 1
  // and 2. Bytes that jump about like this compress poorly, which keeps the entry long enough for
  // offset 1000 to fall inside its data.
  for (unsigned i = 0; i < 4000; ++i) content += static_cast<char>((i * 2654435761u) >> 24);
  std::string damaged = makeZip({{"a.msi", content}});
  damaged[1000] ^= 0x55;  // inside the compressed data of the only entry
  for (const auto& bytes : {std::string("this is not a zip archive"), damaged}) {
    const auto result = extractPackage(bytes, parent_);
    ASSERT_TRUE(std::holds_alternative<ExtractFailure>(result));
    EXPECT_TRUE(contents().empty()) << std::get<ExtractFailure>(result).error;
  }
}

TEST_F(Unpacking, EveryFailureIsAnErrorAndLeavesNothing) {
  // A name longer than a file name may be (304 bytes in one part) fails in the file system, not in the archive.
  const std::string longName = std::string(300, 'n') + ".deb";
  const auto result = extractPackage(makeZip({{"ok.txt", "fine"}, {longName, "package"}}), parent_);
  ASSERT_TRUE(std::holds_alternative<ExtractFailure>(result));
  EXPECT_NE(std::get<ExtractFailure>(result).error.find("cannot"), std::string::npos)
      << std::get<ExtractFailure>(result).error;
  EXPECT_TRUE(contents().empty());
}

TEST_F(Unpacking, AnEmptyArchiveIsAnArchiveWithNothingInIt) {
  // An empty folder is still created and returned. Deciding that there is nothing to install is
  // left to the hand-off, which has its own result for that.
  const auto result = extractPackage(makeZip({}), parent_);
  ASSERT_TRUE(std::holds_alternative<fs::path>(result)) << std::get<ExtractFailure>(result).error;
  EXPECT_TRUE(listFolder(std::get<fs::path>(result)).empty());
}

TEST_F(Unpacking, RefusesAnArchiveThatUnpacksFarBeyondItsSize) {
  // 40 MiB of zeros compress to a few dozen KiB: far past the cap, which is a multiple of the archive.
  const std::string bomb = makeZip({{"a.deb", "small"}, {"zeros.bin", std::string(40u << 20, '\0')}});
  // Guards the premise of the test: 40 MiB out of less than 1 MiB is a ratio above 40. With a
  // larger archive the cap would grow too, and the refusal below might not be reached.
  ASSERT_LT(bomb.size(), 1u << 20);
  const auto result = extractPackage(bomb, parent_);
  ASSERT_TRUE(std::holds_alternative<ExtractFailure>(result));
  EXPECT_NE(std::get<ExtractFailure>(result).error.find("unpacks to more than"), std::string::npos)
      << std::get<ExtractFailure>(result).error;
  EXPECT_TRUE(contents().empty());
  // Within the cap it unpacks: an ordinary package is about its own size unpacked.
  std::string noise;
  for (unsigned i = 0; i < 200000; ++i) noise += static_cast<char>((i * 2654435761u) >> 24);
  EXPECT_TRUE(std::holds_alternative<fs::path>(extractPackage(makeZip({{"a.deb", noise}}), parent_)));
}

TEST_F(Unpacking, FoldersOfEndedRunsAreRemovedAndOthersKept) {
  // This folder was made by the test's own process, which is still running, so the cleanup has to
  // keep it. Removing it would take the package from under an update in progress.
  const auto running = extractPackage(makeZip({{"a.deb", "package"}}), parent_);
  ASSERT_TRUE(std::holds_alternative<fs::path>(running));
  const fs::path mine = fs::relative(std::get<fs::path>(running), parent_);
  // No process has that id (above the largest a system gives), and a name without one.
  fs::create_directories(parent_ / "velmork-update-2147483647-aBc123" / "docs");
  fs::create_directories(parent_ / "velmork-update-Xy12Zq");
  fs::create_directories(parent_ / "something-else");
  removeUpdateFolders(parent_);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(parent_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"something-else", mine}));
}

class Handoff : public Unpacking {
 protected:
  // Calling this again adds to the same folder and keeps the earlier files, which
  // NothingToInstallAndStartFailures uses to turn a folder without an installer into one that has
  // some.
  fs::path folderWith(const std::vector<std::string>& names) {
    const fs::path folder = parent_ / "velmork-update-abc";
    fs::create_directories(folder);
    for (const auto& n : names) std::ofstream(folder / n) << n;
    return folder;
  }
  FakeProcessControl process_;
};

TEST_F(Handoff, WindowsStartsTheFirstExeOrMsiInListingOrder) {
  process_.program = "C:/Program Files/Velmork/velmork.exe";
  WindowsHandoff windows(process_);
  // readme.txt is passed over, and setup.EXE comes before velmork.msi; its upper-case extension
  // shows that letter case is ignored. The elevated task is asked for but plays no part, since an
  // .exe is started directly.
  const fs::path folder = folderWith({"readme.txt", "setup.EXE", "velmork.msi"});
  const auto result = windows.install(folder, true);
  EXPECT_EQ(result.kind, HandoffResult::handedOff);
  ASSERT_EQ(process_.started.size(), 1u);
  EXPECT_EQ(process_.started[0].program, (folder / "setup.EXE").string());
  EXPECT_TRUE(process_.started[0].arguments.empty());
  EXPECT_TRUE(process_.waiters.empty());
}

TEST_F(Handoff, WindowsMsiRules) {
  struct Case {
    const char* what;
    bool withElevatedTask;
    bool taskExists;
    bool throughTask;
  };
  const std::vector<Case> cases = {
      {"task asked for and present", true, true, true},
      {"task asked for, absent", true, false, false},
      {"task present, not asked for", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProcessControl process;
    // The program's folder decides where the task route puts the package: it is moved beside the
    // program and renamed to velmork.msi, whatever name it had in the update.
    process.program = parent_ / "velmork.exe";
    if (c.taskExists) process.tasks.insert("Update velmork - Skip UAC");
    const fs::path folder = folderWith({"notes.txt", "velmork_0.3.4_x64.msi"});
    const auto result = WindowsHandoff(process).install(folder, c.withElevatedTask);
    EXPECT_EQ(result.kind, HandoffResult::handedOff);
    if (c.throughTask) {
      EXPECT_EQ(process.tasksRun, std::vector<std::string>{"Update velmork - Skip UAC"});
      EXPECT_TRUE(fs::exists(parent_ / "velmork.msi"));
      EXPECT_FALSE(fs::exists(folder / "velmork_0.3.4_x64.msi"));
      EXPECT_TRUE(process.waiters.empty());
    } else {
      EXPECT_TRUE(process.tasksRun.empty());
      // Unless the task is both asked for and present, the .msi stays in its unpacked folder and
      // msiexec runs through a waiter, which is also told which program to relaunch.
      ASSERT_EQ(process.waiters.size(), 1u);
      EXPECT_EQ(process.waiters[0].command,
                (std::vector<std::string>{"msiexec.exe", "/i", (folder / "velmork_0.3.4_x64.msi").string(), "/passive",
                                          "/promptrestart"}));
      EXPECT_EQ(process.waiters[0].relaunch, process.program);
    }
    // A velmork.msi left by the first case would otherwise still be there for the later ones.
    fs::remove_all(parent_);
    fs::create_directories(parent_);
  }
}

TEST_F(Handoff, NothingToInstallAndStartFailures) {
  const fs::path folder = folderWith({"readme.txt"});
  EXPECT_EQ(WindowsHandoff(process_).install(folder, false).kind, HandoffResult::nothingToInstall);
  EXPECT_EQ(DebianHandoff(process_, {"pkexec", "apt-get", "install", "-y"}, {}).install(folder, false).kind,
            HandoffResult::nothingToInstall);
  folderWith({"setup.msi", "velmork.deb"});
  process_.refuseStart = true;
  EXPECT_EQ(WindowsHandoff(process_).install(folder, false).kind, HandoffResult::notStarted);
  EXPECT_EQ(DebianHandoff(process_, {"apt-get"}, {}).install(folder, false).kind, HandoffResult::notStarted);
}

TEST_F(Handoff, DebianInstallsTheFirstDebThroughTheCommandAndRelaunches) {
  const fs::path folder = folderWith({"b_0.3.4_amd64.deb", "a_0.3.4_amd64.deb", "setup.msi"});
  // Leading, trailing and repeated spaces give no empty words, so this text splits into four
  // arguments and the hand-off appends the package path as the fifth. The a_ package wins by name
  // although b_ is created first.
  DebianHandoff debian(process_, splitCommand("  pkexec /usr/bin/apt-get   install -y "), {});
  const auto result = debian.install(folder, false);
  EXPECT_EQ(result.kind, HandoffResult::handedOff);
  ASSERT_EQ(process_.waiters.size(), 1u);
  EXPECT_EQ(process_.waiters[0].command, (std::vector<std::string>{"pkexec", "/usr/bin/apt-get", "install", "-y",
                                                                   (folder / "a_0.3.4_amd64.deb").string()}));
  EXPECT_EQ(process_.waiters[0].relaunch, process_.program);
}

}  // namespace
}  // namespace velmork::update
