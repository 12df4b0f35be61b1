// The check with dialog, from the manifest to the hand-off, with the network, the dialog and
// the system's processes faked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <fstream>
#include <mutex>

#include "platform/fake/fake_process.hpp"
#include "scripted_http.hpp"
#include "test_package.hpp"
#include "update/install_handoff.hpp"
#include "update/update_spool.hpp"
#include "update/updater.hpp"

namespace velmork::update {
namespace {

using namespace testing;

// Answers inside ask itself, so unless a gate holds it back, a check has run to its end when
// checkWithDialog returns. With no scripted answer left, the answer is No. The entry is taken off
// the queue before the callback runs, because the callback can lead to a second question, as when
// a package holds no installer, and that question must get the next entry.
class ScriptedDialog final : public QuestionDialog {
 public:
  void ask(std::string title, std::string message, std::function<void(bool)> answer) override {
    asked.push_back({title, message});
    const bool yes = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    answer(yes);
  }
  std::deque<bool> answers;
  std::vector<std::pair<std::string, std::string>> asked;
};

class UpdaterFlow : public ::testing::Test {
 protected:
  static constexpr const char* manifestUrl = "http://127.0.0.1:9/app/desktop/update.json";
  static constexpr const char* packageUrl = "http://127.0.0.1:9/velmork-0.3.4.zip";

  // Replaces the replies of both addresses, so a test can call it again to offer something else.
  // The only platform listed is the one makeUpdater configures. The leading v of the default
  // version is dropped by the updater, whose texts and files say 0.3.4.
  void serve(const std::string& zip, const std::string& signature, const std::string& version = "v0.3.4") {
    Json manifest = {{"version", version},
                     {"notes", "Line one\nLine two"},
                     {"pub_date", "2026-12-01T08:30:00Z"},
                     {"platforms", {{"linux-x86_64", {{"url", packageUrl}, {"signature", signature}}}}}};
    http_.answers[manifestUrl] = HttpOutcome::reply(200, toText(manifest));
    http_.answers[packageUrl] = HttpOutcome::reply(200, zip);
  }

  // Builds a new updater with 0.3.3 as the installed version around the fixture's fakes, so
  // requests, questions and statuses add up over several calls. With an empty spool path the
  // update goes to handoff_; with a path it is written there instead. No gate is passed, so
  // questions come without delay.
  Updater makeUpdater(std::filesystem::path spool = {}, std::filesystem::path failedVersions = {}) {
    UpdaterSettings settings{{{manifestUrl}, "0.3.3", {"linux", "x86_64"}}, key_.setting(), "velmork-desktop-app"};
    settings.spoolFolder = std::move(spool);
    settings.check.failedVersionsFile = std::move(failedVersions);
    settings.workFolder = work_;
    return Updater(settings, UpdaterParts{http_, dialog_, handoff_, process_, [this](const UpdaterStatus& s) {
                                            std::lock_guard lock(mutex_);
                                            statuses_.push_back(s);
                                          }});
  }

  void SetUp() override {
    work_ = std::filesystem::temp_directory_path() / ("velmork-updater-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
  }
  void TearDown() override { std::filesystem::remove_all(work_); }
  bool workFolderEmpty() const { return std::filesystem::is_empty(work_); }

  std::filesystem::path work_;
  MinisignKey key_ = makeKey();
  ScriptedHttp http_;
  ScriptedDialog dialog_;
  FakeProcessControl process_;
  // The test's packages are not real .debs: each says it is the version its test names.
  std::string packagedVersion_ = "0.3.4";
  // The lambda reads packagedVersion_ when it is called, so a test can still change the version
  // after the fixture is built. process_ has to stay declared above this member, which is
  // constructed from it.
  DebianHandoff handoff_{process_, {"fake-install"}, [this](const std::filesystem::path&, const std::string& field) {
                           return field == "Version" ? std::optional(packagedVersion_) : std::nullopt;
                         }};
  std::mutex mutex_;
  std::vector<UpdaterStatus> statuses_;
};

TEST_F(UpdaterFlow, QuestionTextsAreExact) {
  // The space at the end of the title is part of the expected text.
  EXPECT_EQ(Updater::questionTitle("velmork-desktop-app"), "A new version of velmork-desktop-app is available! ");
  EXPECT_EQ(Updater::questionMessage("velmork-desktop-app", "0.3.4", "0.3.3", "Line one"),
            "velmork-desktop-app 0.3.4 is now available -- you have 0.3.3.\n\nWould you like to install it "
            "now?\n\nRelease Notes:\nLine one");
}

TEST_F(UpdaterFlow, YesDownloadsVerifiesUnpacksAndHandsOff) {
  const std::string zip = makeZip({{"velmork_0.3.4_amd64.deb", "package"}});
  serve(zip, sign(key_, zip));
  dialog_.answers = {true};
  makeUpdater().checkWithDialog();

  ASSERT_EQ(dialog_.asked.size(), 1u);
  EXPECT_EQ(dialog_.asked[0].first, "A new version of velmork-desktop-app is available! ");
  EXPECT_EQ(dialog_.asked[0].second, Updater::questionMessage("velmork-desktop-app", "0.3.4", "0.3.3",
                                                              "Line one\nLine two"));
  ASSERT_EQ(http_.requests.size(), 2u);
  EXPECT_EQ(header(http_.requests[1], "Accept"), "application/octet-stream");
  EXPECT_EQ(header(http_.requests[1], "User-Agent"), "velmork-updater/0.3.3");
  // This is 536870912 bytes, the number quoted by the oversized-download error in
  // FailuresAreReportedOnceAndInstallNothing.
  EXPECT_EQ(http_.requests[1].maxBodyBytes, 512ull * 1024 * 1024);
  ASSERT_EQ(process_.waiters.size(), 1u);
  const auto& command = process_.waiters[0].command;
  ASSERT_EQ(command.size(), 2u);
  EXPECT_EQ(command[0], "fake-install");
  EXPECT_TRUE(std::filesystem::exists(command[1]));  // the unpacked .deb, left in its folder
  EXPECT_EQ(std::filesystem::path(command[1]).filename(), "velmork_0.3.4_amd64.deb");
  // A successful hand-off ends the console with code 0 and publishes no status. The fake only
  // records the exit, so the test goes on.
  EXPECT_EQ(process_.exitCodes, std::vector<int>{0});
  EXPECT_TRUE(statuses_.empty());
  std::filesystem::remove_all(std::filesystem::path(command[1]).parent_path());
}

// On a station the verified package goes to the root installer's spool with what it needs to
// check it again; the console starts nothing and keeps running until the installer restarts it.
TEST_F(UpdaterFlow, OnAStationYesHandsTheVerifiedPackageToTheSpool) {
  namespace fs = std::filesystem;
  const fs::path spool = fs::temp_directory_path() / ("velmork-spool-" + std::to_string(::getpid()));
  fs::remove_all(spool);
  fs::create_directories(spool);
  const std::string zip = makeZip({{"velmork_0.3.4_amd64.deb", "package"}});
  const std::string signature = sign(key_, zip);
  serve(zip, signature);
  dialog_.answers = {true};
  makeUpdater(spool).checkWithDialog();

  const auto read = [&](std::string_view name) {
    std::ifstream in(spool / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(spoolPackage), zip);
  // The signature is passed on as the same Base64 text the manifest carried, so it can be checked
  // again against the package bytes. The version file has no leading v and ends with a newline.
  // With the request file these make the four entries counted below.
  EXPECT_EQ(read(spoolSignature), signature);
  EXPECT_EQ(read(spoolVersion), "0.3.4\n");
  EXPECT_TRUE(fs::exists(spool / spoolRequest));
  EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 4);  // no part files
  EXPECT_TRUE(process_.waiters.empty());
  EXPECT_TRUE(process_.exitCodes.empty());
  EXPECT_TRUE(statuses_.empty());
  fs::remove_all(spool);
}

// A version the station's installer took back is not offered again, nor any other failed one;
// a newer one is.
TEST_F(UpdaterFlow, VersionsTheStationTookBackAreNotOffered) {
  namespace fs = std::filesystem;
  const fs::path failed = fs::temp_directory_path() / ("velmork-failed-" + std::to_string(::getpid()));
  // The file holds one version per line. 0.3.4 equals the first offer, so that check ends after
  // the manifest request. 0.3.5 is not listed and leads to a question, which the empty script
  // answers with No, so the placeholder package and signature are never used.
  std::ofstream(failed) << "0.3.2\n0.3.4\n";
  serve("zip", "sig", "v0.3.4");
  makeUpdater({}, failed).checkWithDialog();
  EXPECT_TRUE(dialog_.asked.empty());
  EXPECT_EQ(http_.requests.size(), 1u);
  serve("zip", "sig", "v0.3.5");
  makeUpdater({}, failed).checkWithDialog();
  EXPECT_EQ(dialog_.asked.size(), 1u);
  EXPECT_TRUE(statuses_.empty());
  fs::remove(failed);
}

// A check that finds an update during a set asks only once the console lets it, and after Yes
// hands off only once the console lets it again; a check stopped while it waits (the console
// closing) does nothing more.
TEST_F(UpdaterFlow, TheQuestionAndTheHandOffWaitUntilNobodyTrains) {
  const std::string zip = makeZip({{"velmork_0.3.4_amd64.deb", "package"}});
  serve(zip, sign(key_, zip));
  dialog_.answers = {true};
  std::vector<std::function<void()>> held;
  UpdaterSettings settings{{{manifestUrl}, "0.3.3", {"linux", "x86_64"}}, key_.setting(), "velmork-desktop-app"};
  // The last part is the gate: it receives the next step as a callable, and the test decides when
  // that runs. In this test held[0] is the first question, held[1] its hand-off and held[2] the
  // question of the second check.
  Updater updater(settings, UpdaterParts{http_, dialog_, handoff_, process_, {},
                                         [&](std::function<void()> go) { held.push_back(std::move(go)); }});
  updater.checkWithDialog();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(dialog_.asked.empty());
  held[0]();
  EXPECT_EQ(dialog_.asked.size(), 1u);
  EXPECT_EQ(http_.requests.size(), 2u);  // downloaded and verified while the next set runs
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(process_.waiters.empty());
  held[1]();
  ASSERT_EQ(process_.waiters.size(), 1u);
  EXPECT_EQ(process_.exitCodes, std::vector<int>{0});
  // These settings name no work folder, so the unpacked package is not under work_ and TearDown
  // would not remove it.
  std::filesystem::remove_all(std::filesystem::path(process_.waiters[0].command[1]).parent_path());

  std::stop_source stop;
  updater.checkWithDialog(stop.get_token());
  ASSERT_EQ(held.size(), 3u);
  // The stop comes after the step was queued but before it is released. The token therefore has to
  // be looked at when the step runs; a look only at queueing time would still let the question
  // appear.
  stop.request_stop();
  held[2]();
  EXPECT_EQ(dialog_.asked.size(), 1u);
}

TEST_F(UpdaterFlow, NoChangesNothingAndTheNextCheckAsksAgain) {
  const std::string zip = makeZip({{"velmork_0.3.4_amd64.deb", "package"}});
  serve(zip, sign(key_, zip));
  // One updater serves both checks, so a No that it remembered would show up here as a single
  // question.
  Updater updater = makeUpdater();
  updater.checkWithDialog();
  updater.checkWithDialog();
  EXPECT_EQ(dialog_.asked.size(), 2u);
  EXPECT_EQ(http_.requests.size(), 2u);  // the manifest, twice; no download
  EXPECT_TRUE(process_.waiters.empty());
  EXPECT_TRUE(process_.exitCodes.empty());
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(UpdaterFlow, NothingNewerAsksNothing) {
  // 0.3.3 equals the installed version. 0.3.3-beta.1 is a pre-release, which semantic versioning
  // orders before 0.3.3. v0.2.9 is lower because 2 is less than 3 in the second part, whatever the
  // last part says.
  for (const char* version : {"0.3.3", "0.3.3-beta.1", "v0.2.9"}) {
    serve("zip", "sig", version);
    makeUpdater().checkWithDialog();
  }
  EXPECT_TRUE(dialog_.asked.empty());
  EXPECT_TRUE(statuses_.empty());
}

// Every failure after Yes is one ERROR status with its text, and nothing is installed.
TEST_F(UpdaterFlow, FailuresAreReportedOnceAndInstallNothing) {
  const std::string zip = makeZip({{"velmork_0.3.4_amd64.deb", "package"}});
  const MinisignKey other = makeKey();
  // In its case this archive is signed with the right key, so the signature check passes and the
  // refusal has to come from unpacking.
  const std::string slip = makeZip({{"../velmork_0.3.4_amd64.deb", "package"}});
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // prefix
  };
  // Each arrange step calls serve first, which resets both replies, so the 404 of one case does
  // not reach the next. The cases follow the flow: download, signature, unpacking. The two
  // download cases differ in that one gets a reply with an error status and the other gets a
  // failed request.
  const std::vector<Case> cases = {
      {"download status", [&] { serve(zip, sign(key_, zip)); http_.answers[packageUrl] = HttpOutcome::reply(404, "gone"); },
       "Download request failed with status: 404"},
      {"download failure", [&] { serve(zip, sign(key_, zip)); http_.answers[packageUrl] = HttpOutcome::failed("the response is larger than 536870912 bytes"); },
       "Download request failed: the response is larger than 536870912 bytes"},
      {"another key", [&] { serve(zip, sign(other, zip)); }, "the package was signed with another key"},
      {"zip slip", [&] { serve(slip, sign(key_, slip)); }, "the update package holds an entry outside its folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    statuses_.clear();
    c.arrange();
    dialog_.answers = {true};
    makeUpdater().checkWithDialog();
    ASSERT_EQ(statuses_.size(), 1u);
    EXPECT_EQ(statuses_[0].status, "ERROR");
    ASSERT_TRUE(statuses_[0].error);
    EXPECT_EQ(statuses_[0].error->substr(0, c.error.size()), c.error) << *statuses_[0].error;
    EXPECT_TRUE(process_.waiters.empty());
    EXPECT_TRUE(process_.exitCodes.empty());
  }
}

TEST_F(UpdaterFlow, APackageOfAnotherVersionThanOfferedIsNotInstalled) {
  const std::string zip = makeZip({{"velmork_0.3.4_amd64.deb", "package"}});
  serve(zip, sign(key_, zip));
  // The manifest and the file name still say 0.3.4; only the package's own Version field now
  // differs. The refusal shows that the field is what counts. It comes after unpacking, so the
  // unpacked folder has to be removed again.
  packagedVersion_ = "0.3.5";
  dialog_.answers = {true};
  makeUpdater().checkWithDialog();
  ASSERT_EQ(statuses_.size(), 1u);
  EXPECT_EQ(statuses_[0].error, "the update package holds version 0.3.5, not the offered 0.3.4");
  EXPECT_TRUE(process_.waiters.empty());
  EXPECT_TRUE(process_.exitCodes.empty());
  EXPECT_TRUE(workFolderEmpty());
}

TEST_F(UpdaterFlow, CheckFailuresAreReportedWithoutAQuestion) {
  // Both replies have status 204 yet end differently: an empty body fails as JSON, while "{}"
  // parses and gives "No updates available". The body is therefore parsed before the status
  // decides the outcome.
  http_.answers[manifestUrl] = HttpOutcome::reply(204, "");
  makeUpdater().checkWithDialog();
  http_.answers[manifestUrl] = HttpOutcome::reply(204, "{}");
  makeUpdater().checkWithDialog();
  ASSERT_EQ(statuses_.size(), 2u);
  EXPECT_NE(statuses_[0].error->find("parse error"), std::string::npos) << *statuses_[0].error;
  EXPECT_EQ(statuses_[1].error, "No updates available");
  EXPECT_TRUE(dialog_.asked.empty());
}

TEST_F(UpdaterFlow, AnInstallerThatCannotStartEndsOnlyThisAttemptQuietly) {
  const std::string zip = makeZip({{"velmork_0.3.4_amd64.deb", "package"}});
  serve(zip, sign(key_, zip));
  dialog_.answers = {true};
  // Unlike the failures after Yes above, a refused start publishes no status. The console must not
  // exit either, since it would close with no installer running.
  process_.refuseStart = true;
  makeUpdater().checkWithDialog();
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(process_.exitCodes.empty());
  EXPECT_TRUE(workFolderEmpty());  // the unpacked package goes with the attempt
}

TEST_F(UpdaterFlow, APackageWithoutInstallerAsksToRestart) {
  const std::string zip = makeZip({{"readme.txt", "nothing to install"}});
  serve(zip, sign(key_, zip));
  // The first Yes is for the install and the second for the restart. The package is correctly
  // signed and unpacks; only the hand-off finds nothing in it. The restart starts the console's
  // own program directly, not through a waiter.
  dialog_.answers = {true, true};
  makeUpdater().checkWithDialog();
  ASSERT_EQ(dialog_.asked.size(), 2u);
  EXPECT_EQ(dialog_.asked[1].first, "Ready to Restart");
  EXPECT_EQ(dialog_.asked[1].second, "The update held nothing to install, do you want to restart the application now?");
  ASSERT_EQ(process_.started.size(), 1u);
  EXPECT_EQ(process_.started[0].program, process_.program.string());
  EXPECT_EQ(process_.exitCodes, std::vector<int>{0});
  EXPECT_TRUE(workFolderEmpty());

  // No to the restart: the console keeps running.
  process_.started.clear();
  process_.exitCodes.clear();
  dialog_.answers = {true, false};
  makeUpdater().checkWithDialog();
  EXPECT_TRUE(process_.started.empty());
  EXPECT_TRUE(process_.exitCodes.empty());
}

// A question that is never answered holds only its own task; ending the pool ends the wait.
TEST(UpdateServiceTest, ChecksRunSideBySideAndStopWithThePool) {
  class HeldDialog final : public QuestionDialog {
   public:
    // The callback is dropped without being called, so the question stays open for good. The mutex
    // guards the count because questions can arrive from several pool threads.
    void ask(std::string, std::string, std::function<void(bool)>) override {
      std::lock_guard lock(mutex);
      ++asked;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
  } dialog;
  ScriptedHttp http;
  // In this flat manifest the url and signature stand at the top level instead of under a
  // platforms table, and the check still offers the update.
  http.answers["http://127.0.0.1:9/u.json"] =
      HttpOutcome::reply(200, R"({"version":"0.3.4","url":"http://127.0.0.1:9/p.zip","signature":"s"})");
  FakeProcessControl process;
  DebianHandoff handoff(process, {"fake-install"}, {});
  Updater updater({{{"http://127.0.0.1:9/u.json"}, "0.3.3", {"linux", "x86_64"}}, "", "velmork-desktop-app"},
                  UpdaterParts{http, dialog, handoff, process, {}});
  {
    // The order of the locals matters. The lock is declared after the service, so it is released
    // before the service shuts its pool down; otherwise a pool thread inside ask could wait for
    // the mutex while the pool waits for the thread. The dialog, the fakes and the updater are
    // declared outside this block and outlive the service.
    UpdateService service(updater, 2);
    service.requestCheck();
    service.requestCheck();
    std::unique_lock lock(dialog.mutex);
    ASSERT_TRUE(dialog.changed.wait_for(lock, std::chrono::seconds(10), [&] { return dialog.asked == 2; }));
  }  // both questions are still open here: the pool's end must not hang
  EXPECT_TRUE(process.waiters.empty());
}

// Questions hold no pool thread: more checks than threads each show their own question, and an
// answer that comes after the pool has gone continues nothing.
TEST(UpdateServiceTest, EveryCheckAsksWhateverThePoolSize) {
  class HeldDialog final : public QuestionDialog {
   public:
    void ask(std::string, std::string, std::function<void(bool)> answer) override {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void(bool)>> answers;
  } dialog;
  ScriptedHttp http;
  http.answers["http://127.0.0.1:9/u.json"] =
      HttpOutcome::reply(200, R"({"version":"0.3.4","url":"http://127.0.0.1:9/p.zip","signature":"s"})");
  FakeProcessControl process;
  DebianHandoff handoff(process, {"fake-install"}, {});
  Updater updater({{{"http://127.0.0.1:9/u.json"}, "0.3.3", {"linux", "x86_64"}}, "", "velmork-desktop-app"},
                  UpdaterParts{http, dialog, handoff, process, {}});
  {
    UpdateService service(updater, 2);
    // Five checks share two threads. If an open question kept its thread, only two questions would
    // appear and the wait below would time out.
    for (int i = 0; i < 5; ++i) service.requestCheck();
    std::unique_lock lock(dialog.mutex);
    ASSERT_TRUE(dialog.changed.wait_for(lock, std::chrono::seconds(20), [&] { return dialog.answers.size() == 5; }))
        << dialog.answers.size() << " questions shown";
  }
  // These answers run on the test's own thread after the service has gone, while the updater and
  // its fakes still exist. A Yes normally leads to a download, so a request count that stays at
  // five shows that the checks ended with the pool.
  for (auto& answer : dialog.answers) answer(true);
  EXPECT_EQ(http.requests.size(), 5u);  // five manifests; no download after the pool ended
  EXPECT_TRUE(process.waiters.empty());
}

}  // namespace
}  // namespace velmork::update
