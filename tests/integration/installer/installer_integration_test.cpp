// The station's installer program as the service runs it, on folders of the test's own: real
// .debs made with dpkg-deb, signed by the minisign program, installed by dpkg into a database
// and root of the test's own, and a "kiosk" whose restart runs the installed program the way
// the unit's Restart=on-failure would (again while it fails, at most four starts).
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../update/package_files.hpp"
#include "update/update_spool.hpp"

namespace velmork::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;

void writeFile(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, perms);
}

// The console as the kiosk runs it, reduced to its health record: a start line, and a ready
// line unless the version is broken; `crashes` ends it at once with a failure, `silent` runs
// "forever" (ends with success) without ever drawing a screen.
enum class Console { healthy, crashes, silent };

class InstallerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmork-installer-it-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"spool", "state", "kiosk", "admin/updates", "admin/info", "root", "apt", "make"})
      fs::create_directories(dir_ / sub);
    writeFile(dir_ / "admin/status", "");
    ASSERT_EQ(run("minisign -G -W -p " + path("k.pub") + " -s " + path("k.key")), 0);
    ASSERT_EQ(run("minisign -G -W -p " + path("o.pub") + " -s " + path("o.key")), 0);
    writeFile(dir_ / "console.conf", "updater_pubkey = " + output("base64 -w0 " + path("k.pub")) + "\n");
    // The kiosk unit's restart, as its Restart=on-failure would go on.
    writeFile(dir_ / "restart",
              "#!/bin/sh\nfor i in 1 2 3 4; do " + path("root/usr/lib/velmork/velmork") + " && exit 0; done\nexit 0\n",
              fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A .deb of the package `name` at `version` whose program behaves as `console`.
  fs::path makeDeb(const std::string& version, Console console = Console::healthy, const std::string& name = "velmork") {
    const fs::path tree = dir_ / "make" / (name + "-" + version + "-" + std::to_string(static_cast<int>(console)));
    fs::remove_all(tree);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/lib/velmork");
    writeFile(tree / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                           "\nArchitecture: all\nMaintainer: Test <test@velmork.invalid>\n"
                                           "Description: the console, as a test package\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const std::string line = "echo \"$(date +%s%3N) KIND " + version + " $$\" >> " + path("kiosk/health") + "\n";
    auto lineFor = [&](const char* kind) { return std::string(line).replace(line.find("KIND"), 4, kind); };
    std::string program = "#!/bin/sh\n" + lineFor("start");
    if (console == Console::healthy) program += lineFor("ready") + "exit 0\n";
    else if (console == Console::crashes) program += "exit 1\n";
    else program += "exit 0\n";
    writeFile(tree / "usr/lib/velmork/velmork", program, fs::perms::owner_all | fs::perms::group_read |
                                                            fs::perms::group_exec | fs::perms::others_read |
                                                            fs::perms::others_exec);
    const fs::path deb = dir_ / "make" / (tree.filename().string() + ".deb");
    EXPECT_EQ(run("dpkg-deb --root-owner-group -Zgzip -b " + tree.string() + " " + deb.string()), 0);
    return deb;
  }

  std::string dpkg() const {
    return "dpkg --admindir=" + path("admin") + " --instdir=" + path("root") + " --force-not-root --force-bad-path";
  }

  // The version installed by the service before: in dpkg's database, its .deb kept.
  void installedBefore(const fs::path& deb, const std::string& version) {
    ASSERT_EQ(run(dpkg() + " -i " + deb.string()), 0);
    fs::create_directories(dir_ / "state/kept");
    fs::copy_file(deb, dir_ / "state/kept" / ("velmork_" + version + ".deb"));
  }

  std::string installedVersion() const {
    return output("dpkg-query --admindir=" + path("admin") + " --show --showformat='${Version}' velmork 2>/dev/null");
  }

  // The signed ZIP holding `deb`, handed over as the console does, offering `version`.
  void handOver(const fs::path& deb, const std::string& version, const char* key = "k.key") {
    const fs::path zip = dir_ / "make" / "update.zip";
    fs::remove(zip);
    const std::string bytes = makeZip(zip, {{"velmork_" + version + "_all.deb", readFile(deb)}});
    fs::remove(zip.string() + ".minisig");
    ASSERT_EQ(run("minisign -S -s " + path(key) + " -m " + zip.string() + " -t 'velmork " + version + "'"), 0);
    const std::string signature = output("base64 -w0 " + zip.string() + ".minisig");
    ASSERT_EQ(writeToSpool(dir_ / "spool", bytes, signature, version), std::nullopt);
  }

  // Runs the installer program; its exit status; its log lines in `journal_`.
  int install(const std::string& extra = "") {
    const std::string command = std::string(VELMORK_UPDATE_INSTALL) + " --config=" + path("console.conf") +
                                " --spool=" + path("spool") + " --state=" + path("state") + " --health=" +
                                path("kiosk/health") + " --apt-cache=" + path("apt") + " '--install-command=" +
                                dpkg() + " -i' '--query-command=dpkg-query --admindir=" + path("admin") +
                                "' --restart-command=" + path("restart") + " --reset-command=true" +
                                " --ready-timeout-ms=1500 --watch-ms=2500 --poll-ms=50 " + extra + " 2>" +
                                path("journal") + " >/dev/null </dev/null";
    const int status = std::system(command.c_str());
    journal_ = readFile(dir_ / "journal");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string journal_;
};

TEST_F(InstallerFixture, InstallsANewerSignedPackageAndKeepsItForTheNextUpdate) {
  installedBefore(makeDeb("0.3.4"), "0.3.4");
  handOver(makeDeb("0.3.5"), "0.3.5");
  EXPECT_EQ(install(), 0) << journal_;
  EXPECT_EQ(installedVersion(), "0.3.5");
  EXPECT_NE(journal_.find("0.3.5 is installed and running"), std::string::npos) << journal_;
  // The request is answered: nothing of it is left for a second run.
  EXPECT_TRUE(fs::is_empty(dir_ / "spool"));
  EXPECT_TRUE(fs::exists(dir_ / "state/kept/velmork_0.3.5.deb"));
  EXPECT_FALSE(fs::exists(dir_ / "state/kept/velmork_0.3.4.deb"));
  EXPECT_FALSE(fs::exists(dir_ / "state/work"));
  EXPECT_EQ(install(), 0);
  EXPECT_NE(journal_.find("no update request"), std::string::npos) << journal_;
}

TEST_F(InstallerFixture, RefusesWhatTheConsoleCheckedOrSignedDoesNotVouchFor) {
  installedBefore(makeDeb("0.3.5"), "0.3.5");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"a ZIP swapped in the spool after the console's check",
       [&] {
         handOver(makeDeb("0.3.6"), "0.3.6");
         const auto evil = makeDeb("0.3.6", Console::crashes);
         fs::remove(dir_ / "make/evil.zip");
         writeFile(dir_ / "spool/package.zip", makeZip(dir_ / "make/evil.zip", {{"velmork_0.3.6_all.deb", readFile(evil)}}));
       },
       "signature"},
      {"a link in the spool in place of the ZIP",
       [&] {
         handOver(makeDeb("0.3.6"), "0.3.6");
         fs::copy_file(dir_ / "spool/package.zip", dir_ / "make/elsewhere.zip", fs::copy_options::overwrite_existing);
         fs::remove(dir_ / "spool/package.zip");
         fs::create_symlink(dir_ / "make/elsewhere.zip", dir_ / "spool/package.zip");
       },
       "cannot open"},
      {"signed with another key", [&] { handOver(makeDeb("0.3.6"), "0.3.6", "o.key"); }, "signature"},
      {"a .deb whose Version differs from the manifest's", [&] { handOver(makeDeb("0.3.7"), "0.3.6"); },
       "is version 0.3.7, the manifest offered 0.3.6"},
      {"another package", [&] { handOver(makeDeb("0.3.6", Console::healthy, "velmork-other"), "0.3.6"); },
       "is the package velmork-other"},
      {"a downgrade", [&] { handOver(makeDeb("0.3.4"), "0.3.4"); }, "0.3.4 is not newer than the installed 0.3.5"},
      {"a replay of the installed version", [&] { handOver(makeDeb("0.3.5"), "0.3.5"); },
       "0.3.5 is not newer than the installed 0.3.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    EXPECT_EQ(install(), 1) << journal_;
    EXPECT_NE(journal_.find(std::string("update refused: ")), std::string::npos) << journal_;
    EXPECT_NE(journal_.find(c.refusal), std::string::npos) << journal_;
    EXPECT_EQ(installedVersion(), "0.3.5");
    EXPECT_TRUE(fs::is_empty(dir_ / "spool"));
  }
}

TEST_F(InstallerFixture, ANewVersionThatNeverReportsReadyIsTakenBackAndNeverInstalledAgain) {
  for (const Console broken : {Console::silent, Console::crashes}) {
    SCOPED_TRACE(broken == Console::silent ? "never ready" : "fails at every start");
    fs::remove_all(dir_ / "admin");
    fs::remove_all(dir_ / "state");
    fs::remove_all(dir_ / "kiosk");
    for (const char* sub : {"admin/updates", "admin/info", "kiosk"}) fs::create_directories(dir_ / sub);
    writeFile(dir_ / "admin/status", "");
    installedBefore(makeDeb("0.3.4"), "0.3.4");
    handOver(makeDeb("0.3.5", broken), "0.3.5");
    EXPECT_EQ(install(), 2) << journal_;
    EXPECT_EQ(installedVersion(), "0.3.4");
    EXPECT_NE(journal_.find(broken == Console::silent ? "0.3.5 did not report ready within 1 s"
                                                      : "0.3.5 failed 3 times within 2 s"),
              std::string::npos)
        << journal_;
    EXPECT_NE(journal_.find("going back from 0.3.5 to the kept 0.3.4 (a downgrade)"), std::string::npos) << journal_;
    // The console reads what failed, and offers it no more; the installer refuses it too.
    EXPECT_EQ(readFailedVersions(dir_ / "state" / failedVersionsFile), std::vector<std::string>{"0.3.5"});
    EXPECT_EQ(fs::status(dir_ / "state" / failedVersionsFile).permissions() & fs::perms::others_read,
              fs::perms::others_read);
    // The old console came back: its start after the rollback.
    EXPECT_NE(readFile(dir_ / "kiosk/health").rfind(" ready 0.3.4 "), std::string::npos);
    handOver(makeDeb("0.3.5", Console::healthy), "0.3.5");
    EXPECT_EQ(install(), 1);
    EXPECT_NE(journal_.find("0.3.5 failed on this station before"), std::string::npos) << journal_;
    EXPECT_EQ(installedVersion(), "0.3.4");
  }
}

// A version installed by hand was never kept by the service: apt's cached copy serves the
// rollback; without one the journal says beforehand that a failure cannot be taken back.
TEST_F(InstallerFixture, AVersionInstalledByHandIsTakenBackFromAptsCacheOrSaidToBeLost) {
  const auto handInstalled = makeDeb("0.3.4");
  ASSERT_EQ(run(dpkg() + " -i " + handInstalled.string()), 0);
  fs::copy_file(handInstalled, dir_ / "apt/velmork_0.3.4_all.deb");
  handOver(makeDeb("0.3.5", Console::silent), "0.3.5");
  EXPECT_EQ(install(), 2) << journal_;
  EXPECT_EQ(installedVersion(), "0.3.4");

  fs::remove_all(dir_ / "state");
  fs::remove(dir_ / "apt/velmork_0.3.4_all.deb");
  handOver(makeDeb("0.3.5", Console::silent), "0.3.5");
  EXPECT_EQ(install(), 3) << journal_;
  EXPECT_NE(journal_.find("no .deb of the installed 0.3.4 is kept"), std::string::npos) << journal_;
  EXPECT_NE(journal_.find("nothing kept to go back to"), std::string::npos) << journal_;
  EXPECT_EQ(readFailedVersions(dir_ / "state" / failedVersionsFile), std::vector<std::string>{"0.3.5"});
}

}  // namespace
}  // namespace velmork::update
