#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "core/local_state.hpp"
#include "core/log.hpp"
#include "core/sqlite_key_value_store.hpp"

namespace velmork {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder and the real SQLite store, as the console uses it.
class LocalStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name together keep tests that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("velmork-state-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(ensurePrivateDirectory(dir_));
    // Keeps the previous sink so that TearDown can put it back.
    oldSink_ = log::setSink([this](log::Level, std::string_view line) { logged_.emplace_back(line); });
    reopen();
  }
  void TearDown() override {
    // The state works on a reference to the store, so it has to go first.
    state_.reset();
    store_.reset();
    // The test's sink captures this, so it must be replaced before the fixture is destroyed.
    log::setSink(std::move(oldSink_));
    fs::remove_all(dir_);
  }
  // Acts as a restart: the old state and store are closed before the same file is opened again,
  // and the new state has nothing cached. 4242 is the user id that counts as the debug user.
  void reopen() {
    state_.reset();
    store_.reset();
    store_ = SqliteKeyValueStore::open(file());
    ASSERT_TRUE(store_);
    state_ = std::make_unique<LocalState>(*store_, 4242);
  }
  fs::path file() const { return dir_ / "state.db"; }
  LocalState& state() { return *state_; }

  fs::path dir_;
  std::unique_ptr<SqliteKeyValueStore> store_;
  // Declared after store_, so that it is destroyed before it even without TearDown.
  std::unique_ptr<LocalState> state_;
  std::vector<std::string> logged_;
  log::Sink oldSink_;
};

TEST_F(LocalStateTest, DefaultsOfAFreshInstallation) {
  EXPECT_EQ(state().getToken(), "");
  // What is missing reads differently by key: empty text for the user, mode list and visitor
  // settings, null for the plan, and an empty list for the history. Callers have to cope with each
  // of these shapes.
  EXPECT_EQ(state().getUserInfo(), Json(""));
  EXPECT_EQ(state().getFitnessModeList(), Json(""));
  EXPECT_EQ(state().getTouristSettingInfo(), Json(""));
  EXPECT_EQ(state().getUserId(), 0);
  EXPECT_TRUE(state().getTouristLoginFlag());
  EXPECT_TRUE(state().getPlanInfo().is_null());
  EXPECT_FALSE(state().getPlanId().has_value());
  EXPECT_EQ(state().getTrainHistoryList(), Json::array());
  EXPECT_EQ(state().getLanguage(), "zh");
  EXPECT_FALSE(state().getDebugUserFlag());
}

TEST_F(LocalStateTest, LoginValuesSurviveARestartAndVisitorEntryRemovesOnlyTheSession) {
  state().setToken("secret-token");
  state().setTokenExpiresTime("2027-01-01 00:00:00");
  // Storing the user also sets the user id read back below, and 4242 matches the debug id given in
  // reopen.
  state().setUserInfo({{"userId", 4242}, {"nickName", "Ann"}});
  state().setSettingInfo({{"powerUnit", "lb"}});
  state().setTouristSettingInfo({{"powerUnit", "kg"}});
  state().setFitnessModeList(Json::array({{{"uniqueCode", "M01"}}}));
  state().setLanguage("en");
  state().addTrainHistory({{"planType", "M01"}});
  reopen();

  EXPECT_EQ(state().getToken(), "secret-token");
  EXPECT_EQ(state().getUserId(), 4242);
  EXPECT_EQ(state().getUserInfo()["nickName"], "Ann");
  EXPECT_FALSE(state().getTouristLoginFlag());
  EXPECT_TRUE(state().getDebugUserFlag());

  // Entering as a visitor drops the token, its expiry, the user id, the user and the settings.
  // Visitor settings, mode list, language and history belong to the installation and must stay.
  state().setTouristLoginFlag();
  reopen();
  EXPECT_EQ(state().getToken(), "");
  EXPECT_EQ(state().getTokenExpiresTime(), Json(""));
  EXPECT_EQ(state().getUserId(), 0);
  EXPECT_EQ(state().getUserInfo(), Json(""));
  EXPECT_EQ(state().getSettingInfo(), Json(""));
  EXPECT_EQ(state().getTouristSettingInfo()["powerUnit"], "kg");
  EXPECT_EQ(state().getFitnessModeList().size(), 1u);
  EXPECT_EQ(state().getLanguage(), "en");
  EXPECT_EQ(state().getTrainHistoryList().size(), 1u);

  // The token never reaches the log.
  for (const auto& line : logged_) EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
}

TEST_F(LocalStateTest, ExitLoginRemovesTheSameFiveKeys) {
  state().setToken("t");
  state().setUserInfo({{"userId", 7}});
  state().setSettingInfo({{"sysMode", "auto"}});
  state().exitLogin();
  EXPECT_EQ(state().getToken(), "");
  EXPECT_EQ(state().getUserId(), 0);
  EXPECT_EQ(state().getSettingInfo(), Json(""));
}

TEST_F(LocalStateTest, PlanClearedWithNullGivesNoPlanId) {
  state().setPlanInfo({{"planId", "p-17"}, {"planName", "Legs"}});
  EXPECT_EQ(state().getPlanId(), Json("p-17"));
  // Clearing stores null, and getPlanId then gives no value at all, which callers can tell from a
  // plan whose id is present.
  state().setPlanInfo(nullptr);
  EXPECT_TRUE(state().getPlanInfo().is_null());
  EXPECT_FALSE(state().getPlanId().has_value());
}

TEST_F(LocalStateTest, ValuesAreCopies) {
  state().setUserInfo({{"userId", 1}, {"nickName", "Ann"}});
  // The getter hands out a copy, so a change takes effect only through the setter.
  Json info = state().getUserInfo();
  info["nickName"] = "Changed";
  EXPECT_EQ(state().getUserInfo()["nickName"], "Ann");
}

TEST_F(LocalStateTest, SixVisitorSavesKeepTheLastFiveOldestFirst) {
  // The sixth save pushes out the first, leaving 2 to 6 with the newest at the back.
  for (int i = 1; i <= 6; ++i) state().addTrainHistory({{"currentCount", i}});
  reopen();
  const Json list = state().getTrainHistoryList();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list.front()["currentCount"], 2);
  EXPECT_EQ(list.back()["currentCount"], 6);
}

// A member's sets kept here outlive a restart and an exit login, each member's apart.
TEST_F(LocalStateTest, AMembersKeptSetsSurviveARestartAndExitLoginUnderTheirMember) {
  for (int i = 1; i <= 21; ++i) state().addMemberTrainHistory(45, {{"currentCount", i}});
  state().addMemberTrainHistory(31, {{"currentCount", 99}});
  state().exitLogin();
  reopen();
  const Json list = state().getMemberTrainHistoryList(45);
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front()["currentCount"], 2);
  EXPECT_EQ(list.back()["currentCount"], 21);
  EXPECT_EQ(state().getMemberTrainHistoryList(31), Json::array({Json{{"currentCount", 99}}}));
  EXPECT_TRUE(state().getMemberTrainHistoryList(7).empty());
  EXPECT_TRUE(state().getTrainHistoryList().empty());
}

TEST_F(LocalStateTest, LanguageReadsZhUnlessZhOrEnIsStored) {
  for (const auto& [stored, expected] : std::vector<std::pair<Json, std::string>>{
           {"en", "en"}, {"zh", "zh"}, {"fr", "zh"}, {42, "zh"}, {nullptr, "zh"}}) {
    // Goes past setLanguage to plant JSON that parses but names no supported language, such as
    // "fr", 42 or null.
    store_->write("language", toText(stored));
    reopen();  // as found at start-up: the state keeps what it has read once
    EXPECT_EQ(state().getLanguage(), expected) << stored;
  }
}

TEST_F(LocalStateTest, UserIdAsNumericTextAndDebugUser) {
  // An id stored as text is converted to a number, so the comparison with the debug id still
  // holds.
  state().setUserInfo({{"userId", "4242"}});
  EXPECT_EQ(state().getUserId(), 4242);
  EXPECT_TRUE(state().getDebugUserFlag());
  // Without a configured debug id, nobody is the debug user, not even the stored 4242.
  LocalState nobodyIsDebug(*store_, std::nullopt);
  EXPECT_FALSE(nobodyIsDebug.getDebugUserFlag());
}

TEST_F(LocalStateTest, BadStoredValuesReadAsDefaultsWithALogLine) {
  // Each value is bad in its own way: text that does not parse, a list where an object belongs,
  // and text that is no number. They are written before the getters first ask for them, so the
  // state still takes them from the store.
  store_->write("trainHistoryList", "{not json");
  store_->write("planInfo", "[1,2]");
  store_->write("userId", "\"abc\"");
  store_->write("fitnessModeList", "{oops");
  EXPECT_EQ(state().getTrainHistoryList(), Json::array());
  EXPECT_TRUE(state().getPlanInfo().is_null());
  EXPECT_EQ(state().getUserId(), 0);
  EXPECT_EQ(state().getFitnessModeList(), Json(""));
  EXPECT_GE(logged_.size(), 4u);

  // This parses but is not a list. Adding an entry must start a new list instead of failing. The
  // reopen is needed because the history has already been read and kept.
  store_->write("trainHistoryList", R"({"not":"a list"})");
  reopen();
  state().addTrainHistory({{"currentCount", 1}});
  EXPECT_EQ(state().getTrainHistoryList().size(), 1u);
}

TEST_F(LocalStateTest, ACorruptDatabaseFileIsMovedAsideAndAFreshOneStarted) {
  state().setLanguage("en");
  state_.reset();
  store_.reset();
  {
    // Truncating and filling the file removes the SQLite header, so it is no longer recognisable
    // as a database.
    std::ofstream garbage(file(), std::ios::binary | std::ios::trunc);
    garbage << std::string(8192, '\x5a');
  }
  // Side files of the old database would not belong to the overwritten one. fs::remove simply
  // returns false where SQLite has already deleted them.
  fs::remove(dir_ / "state.db-wal");
  fs::remove(dir_ / "state.db-shm");
  reopen();
  // The default language shows that the old contents are gone; writing and reopening then shows
  // that the replacement keeps data. The damaged file stays under a new name.
  EXPECT_EQ(state().getLanguage(), "zh");
  state().setLanguage("en");
  reopen();
  EXPECT_EQ(state().getLanguage(), "en");
  EXPECT_TRUE(fs::exists(dir_ / "state.db.corrupt-1"));
}

TEST_F(LocalStateTest, FolderAndFileAreForTheOwnerOnly) {
  state().setToken("t");
  struct stat info {};
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  // The folder must match 0700 exactly, while for the file only the group and other bits are
  // checked, whatever the owner's are.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(LocalStateTest, WritesAreDurableTransactionsInWalMode) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // WAL mode is recorded in the database file itself, so a separate connection can see which mode
  // the store chose.
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Runs SQL on the state file through a connection of its own, as another process would.
struct OtherConnection {
  explicit OtherConnection(const fs::path& file) { sqlite3_open(file.c_str(), &db); }
  ~OtherConnection() { sqlite3_close(db); }
  // Runs one or more statements separated by semicolons and returns SQLite's result code.
  int run(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  sqlite3* db = nullptr;
};

TEST_F(LocalStateTest, ASignInIsKeptWholeOrNotAtAll) {
  const Json user = {{"userId", 31}, {"nickName", "Ann"}};
  const Json settings = {{"powerUnit", "kg"}, {"startIn", 120}};
  ASSERT_TRUE(state().setLoginSession("tok-1", "2030-01-01", user, settings));
  reopen();
  EXPECT_EQ(state().getToken(), "tok-1");
  EXPECT_EQ(state().getTokenExpiresTime(), "2030-01-01");
  EXPECT_EQ(state().getUserId(), 31);
  EXPECT_EQ(state().getUserInfo(), user);
  EXPECT_EQ(state().getSettingInfo(), settings);

  // The write of the last key fails (as a power cut between keys would end the run): none of
  // the new session may be left behind, not even the token, and the session before goes.
  {
    OtherConnection other(file());
    ASSERT_EQ(other.run("CREATE TRIGGER cut BEFORE INSERT ON kv WHEN NEW.key = 'settingInfo' "
                        "BEGIN SELECT RAISE(ABORT, 'cut'); END;"),
              SQLITE_OK);
  }
  EXPECT_FALSE(state().setLoginSession("tok-2", "2031-01-01", {{"userId", 32}}, settings));
  // This run goes on with the new member, held in memory; the store holds none of it.
  EXPECT_EQ(state().getToken(), "tok-2");
  EXPECT_EQ(state().getUserId(), 32);
  reopen();
  EXPECT_EQ(state().getToken(), "");
  EXPECT_EQ(state().getUserId(), 0);
  EXPECT_EQ(state().getSettingInfo(), Json(""));
}

// The disk fills while a sign-in is written: its COMMIT fails, SQLite has already rolled the
// transaction back, and the store says so once, without a second error about the rollback.
// (A file size limit stands in for the full disk: the WAL cannot grow past it.)
TEST_F(LocalStateTest, ACommitThatFailsOnAFullDiskIsOneErrorAndTheStoreGoesOn) {
  ASSERT_TRUE(state().setLoginSession("tok-1", "2030-01-01", {{"userId", 31}}, Json::object()));
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit small{256 * 1024, before.rlim_max};
  logged_.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool kept = state().setLoginSession("tok-2", "2031-01-01", {{"userId", 32}},
                                            Json{{"note", std::string(1024 * 1024, 'n')}});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(kept);
  for (const std::string& line : logged_) EXPECT_EQ(line.find("rollback"), std::string::npos) << line;
  EXPECT_FALSE(logged_.empty());
  // The next transaction starts: none was left open.
  EXPECT_TRUE(state().setLoginSession("tok-3", "2031-01-01", {{"userId", 33}}, Json::object()));
  reopen();
  EXPECT_EQ(state().getToken(), "tok-3");
}

TEST_F(LocalStateTest, ALockedDatabaseIsWaitedForAndNeverMovedAside) {
  state().setLanguage("en");
  state().setToken("kept");
  state_.reset();
  store_.reset();
  {
    OtherConnection other(file());
    // In WAL mode BEGIN EXCLUSIVE alone still lets others read; the exclusive locking mode keeps
    // them out too.
    ASSERT_EQ(other.run("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                        "INSERT OR REPLACE INTO kv VALUES ('x', '1');"),
              SQLITE_OK);
    // The short wait keeps the test quick. A lock that outlasts it gives no store, but must not be
    // taken for damage, or a good file would be renamed.
    EXPECT_FALSE(SqliteKeyValueStore::open(file(), std::chrono::milliseconds(200)));
    EXPECT_FALSE(fs::exists(dir_ / "state.db.corrupt-1"));
    // Undoes the planted row; the lock itself goes when the connection closes at the end of the
    // block.
    other.run("ROLLBACK");
  }
  reopen();
  EXPECT_EQ(state().getLanguage(), "en");
  EXPECT_EQ(state().getToken(), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "state.db.corrupt-1"));
}

TEST_F(LocalStateTest, ADatabaseFailingItsQuickCheckIsMovedAside) {
  state().setLanguage("en");
  // 200 values of 400 bytes make 80,000 bytes, about twenty pages of 4096, so the middle of the
  // file lies within the table.
  for (int i = 0; i < 200; ++i) store_->write("filler" + std::to_string(i), std::string(400, 'p'));
  state_.reset();
  store_.reset();
  {
    // Fold the WAL into the file, then spoil a page in the middle of the table.
    OtherConnection other(file());
    ASSERT_EQ(other.run("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"), SQLITE_OK);
  }
  const auto size = fs::file_size(file());
  // With at least four pages, the middle one cannot be the first, which holds the header.
  ASSERT_GT(size, 3 * 4096u);
  {
    std::fstream bytes(file(), std::ios::binary | std::ios::in | std::ios::out);
    // Integer division finds the start of the middle page: 90112 bytes are 22 pages, half is 11,
    // and 11 * 4096 = 45056. The header stays intact, so the damage does not show there.
    bytes.seekp(static_cast<std::streamoff>(size / 4096 / 2 * 4096));
    bytes << std::string(4096, '\x01');
  }
  reopen();
  EXPECT_TRUE(fs::exists(dir_ / "state.db.corrupt-1"));
  EXPECT_EQ(state().getLanguage(), "zh");
}

// Another process holds the database (a backup tool, a second console): every write fails after
// the busy wait. What the member set holds for the run, never the value before it; nothing is
// on disk once the lock is gone.
TEST_F(LocalStateTest, WritesToADatabaseLockedElsewhereFailOutLoudAndHoldForTheRun) {
  ASSERT_TRUE(state().setLoginSession("tok-31", 0, {{"userId", 31}}, Json::object()));
  const Json plan = {{"planId", 501}, {"totalCount", 8}};
  {
    OtherConnection other(file());
    ASSERT_EQ(other.run("BEGIN EXCLUSIVE; INSERT OR REPLACE INTO kv VALUES ('x', '1');"), SQLITE_OK);
    EXPECT_FALSE(state().setLoginSession("tok-32", 0, {{"userId", 32}}, Json::object()));
    EXPECT_FALSE(state().setPlanInfo(plan));
    EXPECT_EQ(state().getUserId(), 32);
    EXPECT_EQ(state().getToken(), "tok-32");
    EXPECT_EQ(state().getPlanInfo(), plan);
    EXPECT_EQ(state().getPlanId(), Json(501));
    other.run("ROLLBACK");
  }
  reopen();
  EXPECT_TRUE(state().getPlanInfo().is_null());
  // Not even the removal of the session before could be written: the next start finds member
  // 31 (the toast said the sign-in lasts until then).
  EXPECT_EQ(state().getUserId(), 31);
}

// A folder the console may not write: the stored values are read and used, and every write says
// it failed. Root passes any file's rights, so the check runs as "nobody" in a child process
// (gtest's death-test fork) when the tests run as root.
TEST_F(LocalStateTest, AReadOnlyStateFolderIsReadAndUsed) {
  ASSERT_TRUE(state().setLoginSession("tok-31", 0, {{"userId", 31}}, Json::object()));
  ASSERT_TRUE(state().setLanguage("en"));
  state_.reset();
  store_.reset();  // the last connection: the WAL is folded in and its side files go
  ASSERT_FALSE(fs::exists(dir_ / "state.db-shm"));
  ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(10);
        auto store = SqliteKeyValueStore::open(file(), std::chrono::milliseconds(100));
        if (!store) std::_Exit(11);
        LocalState readOnly(*store, std::nullopt);
        if (readOnly.getUserId() != 31 || readOnly.getToken() != "tok-31" || readOnly.getLanguage() != "en")
          std::_Exit(12);
        if (readOnly.setLanguage("zh")) std::_Exit(13);
        if (readOnly.getLanguage() != "zh") std::_Exit(14);  // held for the run
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(dir_.c_str(), 0700);
  ::chmod(file().c_str(), 0600);
  reopen();
  EXPECT_EQ(state().getLanguage(), "en");
}

// Every write the member's data depends on, on a store that fails on command: the setter says
// so, the value holds for the run, and a restart finds what was kept before.
TEST(LocalStateFailingStore, EachFailedWriteReportsAndHoldsForTheRun) {
  MemoryKeyValueStore store;
  {
    LocalState state(store, std::nullopt);
    ASSERT_TRUE(state.setLoginSession("tok-31", 0, {{"userId", 31}}, {{"powerUnit", "kg"}}));
    ASSERT_TRUE(state.addTrainHistory({{"n", 1}}));
  }
  store.failWrites(true);
  LocalState state(store, std::nullopt);
  struct Case {
    const char* what;
    std::function<bool()> write;
    std::function<bool()> heldForTheRun;
  };
  const Json plan = {{"planId", 7}};
  const std::vector<Case> cases = {
      {"plan", [&] { return state.setPlanInfo(plan); }, [&] { return state.getPlanInfo() == plan; }},
      {"visitor's set", [&] { return state.addTrainHistory({{"n", 2}}); },
       [&] { return state.getTrainHistoryList().size() == 2; }},
      {"member's set", [&] { return state.addMemberTrainHistory(31, {{"n", 3}}); },
       [&] { return state.getMemberTrainHistoryList(31).size() == 1; }},
      {"settings", [&] { return state.setSettingInfo({{"powerUnit", "lb"}}); },
       [&] { return state.getSettingInfo()["powerUnit"] == "lb"; }},
      {"visitor settings", [&] { return state.setTouristSettingInfo({{"powerUnit", "lb"}}); },
       [&] { return state.getTouristSettingInfo()["powerUnit"] == "lb"; }},
      {"outbox", [&] { return state.setCloudOutbox(Json::array({1})); },
       [&] { return state.getCloudOutbox().size() == 1; }},
      {"undeliverable", [&] { return state.setCloudUndelivered(Json::array({1})); },
       [&] { return state.getCloudUndelivered().size() == 1; }},
      {"sign-out", [&] { return state.exitLogin(); }, [&] { return state.getUserId() == 0; }},
      {"sign-in", [&] { return state.setLoginSession("tok-32", 0, {{"userId", 32}}, Json::object()); },
       [&] { return state.getUserId() == 32 && state.getToken() == "tok-32"; }},
      {"token", [&] { return state.setToken("tok-33"); }, [&] { return state.getToken() == "tok-33"; }},
      {"language", [&] { return state.setLanguage("en"); }, [&] { return state.getLanguage() == "en"; }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.write()) << c.what;
    EXPECT_TRUE(c.heldForTheRun()) << c.what;
  }
  LocalState restarted(store, std::nullopt);
  EXPECT_EQ(restarted.getUserId(), 31);
  EXPECT_EQ(restarted.getToken(), "tok-31");
  EXPECT_TRUE(restarted.getPlanInfo().is_null());
  EXPECT_EQ(restarted.getTrainHistoryList().size(), 1u);
  EXPECT_TRUE(restarted.getCloudOutbox().empty());
}

// Counts how often the store is asked, to show that values are parsed once and then kept.
struct CountingStore final : KeyValueStore {
  // Counts the request even when the key is absent, so repeated lookups of a missing value would
  // show up as well.
  std::optional<std::string> read(std::string_view key) override {
    ++reads;
    return inner.read(key);
  }
  bool write(std::string_view key, std::string_view value) override { return inner.write(key, value); }
  // Counted apart from write, so a test can tell one joint write from several single ones.
  bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) override {
    ++batches;
    return inner.writeAll(values);
  }
  bool remove(const std::vector<std::string>& keys) override { return inner.remove(keys); }
  MemoryKeyValueStore inner;
  int reads = 0;
  int batches = 0;
};

TEST(LocalStateCache, StoredValuesAreReadOnceAndStayCopies) {
  CountingStore store;
  store.inner.write("fitnessModeList", R"([{"uniqueCode":"M01"},{"uniqueCode":"M03"}])");
  store.inner.write("planInfo", R"({"planId":77})");
  LocalState state(store, std::nullopt);
  // Reads made during construction are taken as the starting point, so the test does not depend on
  // how many there are.
  const int atStart = store.reads;  // what the state looks at when it is made
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(state.getFitnessModeList().size(), 2u);
    EXPECT_EQ(state.getPlanId(), Json(77));
    EXPECT_EQ(state.getUserId(), 0);
  }
  // Fifteen getter calls cost three reads. No userId is stored, so this also shows that an absent
  // value is remembered.
  EXPECT_EQ(store.reads, atStart + 3);  // one per key

  Json copy = state.getFitnessModeList();
  copy.push_back("changed");
  EXPECT_EQ(state.getFitnessModeList().size(), 2u);

  state.setPlanInfo(nullptr);
  state.setLoginSession("t", nullptr, {{"userId", 5}}, Json::object());
  // Only the sign-in is written as a batch; setting the plan is a single write.
  EXPECT_EQ(store.batches, 1);
  EXPECT_FALSE(state.getPlanId().has_value());
  EXPECT_EQ(state.getUserId(), 5);
  state.exitLogin();
  EXPECT_EQ(state.getUserId(), 0);
  EXPECT_EQ(store.reads, atStart + 3);  // what was written is known without asking the store again
}

TEST(StateFolder, AnExistingFolderKeepsItsRightsAndAnOpenOneIsReported) {
  const fs::path base = fs::temp_directory_path() / ("velmork-folder-" + std::to_string(::getpid()));
  fs::remove_all(base);
  std::vector<std::string> logged;
  // This sink refers to the local list, so it has to be replaced before the test returns.
  auto old = log::setSink([&](log::Level, std::string_view line) { logged.emplace_back(line); });

  const fs::path fresh = base / "deeper" / "state";
  // Missing parent folders are created too, and the new folder gets owner-only rights.
  ASSERT_TRUE(ensurePrivateDirectory(fresh));
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(logged.empty());

  const fs::path shared = base / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  // A folder that was already there is accepted with its rights unchanged; being open to others
  // earns one log line, not a refusal.
  ASSERT_TRUE(ensurePrivateDirectory(shared));
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("open to other users"), std::string::npos);

  logged.clear();
  ::chmod(fresh.c_str(), 0700);
  ASSERT_TRUE(ensurePrivateDirectory(fresh));  // our own, private folder: nothing to say
  EXPECT_TRUE(logged.empty());

  const fs::path file = base / "a-file";
  std::ofstream(file) << "x";
  // A path taken by a regular file cannot serve as a folder, so the caller gets false.
  EXPECT_FALSE(ensurePrivateDirectory(file));
  log::setSink(std::move(old));
  fs::remove_all(base);
}

TEST(StateDirectory, FollowsTheEnvironment) {
  // Each variable is unset before the next step, so each expectation rests on the source just set.
  // The first is used as it stands, while the data and home folders get a subfolder added.
  setenv("VELMORK_STATE_DIR", "/tmp/velmork-x", 1);
  EXPECT_EQ(stateDirectory(), fs::path("/tmp/velmork-x"));
  unsetenv("VELMORK_STATE_DIR");
  setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(stateDirectory(), fs::path("/tmp/xdg/velmork"));
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/member", 1);
  EXPECT_EQ(stateDirectory(), fs::path("/home/member/.local/share/velmork"));
}

}  // namespace
}  // namespace velmork

namespace velmork {
namespace {

// The log cuts out whichever session token is current: one stored before a restart, a new
// sign-in's, and none after signing out.
TEST_F(LocalStateTest, TheLogNeverShowsTheCurrentSessionToken) {
  state().setToken("token-before-restart");
  // The new state has to pass the stored token on to the log, as no setToken call follows the
  // restart.
  reopen();
  log::error("page error: GET /x?token=token-before-restart");
  state().setToken("token-of-new-sign-in");
  log::error("Bearer token-of-new-sign-in");
  // Signing out ends the cutting, so the next line passes unchanged.
  state().exitLogin();
  log::error("after sign-out: token-of-new-sign-in");
  // Comparing the whole list also shows that the reopen and the token changes log nothing
  // themselves.
  EXPECT_EQ(logged_, (std::vector<std::string>{"page error: GET /x?token=[redacted]", "Bearer [redacted]",
                                               "after sign-out: token-of-new-sign-in"}));
}

}  // namespace
}  // namespace velmork
