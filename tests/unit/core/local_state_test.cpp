#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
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
    dir_ = fs::temp_directory_path() / ("velmork-state-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(ensurePrivateDirectory(dir_));
    oldSink_ = log::setSink([this](log::Level, std::string_view line) { logged_.emplace_back(line); });
    reopen();
  }
  void TearDown() override {
    state_.reset();
    store_.reset();
    log::setSink(std::move(oldSink_));
    fs::remove_all(dir_);
  }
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
  std::unique_ptr<LocalState> state_;
  std::vector<std::string> logged_;
  log::Sink oldSink_;
};

TEST_F(LocalStateTest, DefaultsOfAFreshInstallation) {
  EXPECT_EQ(state().getToken(), "");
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
  state().setPlanInfo(nullptr);
  EXPECT_TRUE(state().getPlanInfo().is_null());
  EXPECT_FALSE(state().getPlanId().has_value());
}

TEST_F(LocalStateTest, ValuesAreCopies) {
  state().setUserInfo({{"userId", 1}, {"nickName", "Ann"}});
  Json info = state().getUserInfo();
  info["nickName"] = "Changed";
  EXPECT_EQ(state().getUserInfo()["nickName"], "Ann");
}

TEST_F(LocalStateTest, SixVisitorSavesKeepTheLastFiveOldestFirst) {
  for (int i = 1; i <= 6; ++i) state().addTrainHistory({{"currentCount", i}});
  reopen();
  const Json list = state().getTrainHistoryList();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list.front()["currentCount"], 2);
  EXPECT_EQ(list.back()["currentCount"], 6);
}

TEST_F(LocalStateTest, LanguageReadsZhUnlessZhOrEnIsStored) {
  for (const auto& [stored, expected] : std::vector<std::pair<Json, std::string>>{
           {"en", "en"}, {"zh", "zh"}, {"fr", "zh"}, {42, "zh"}, {nullptr, "zh"}}) {
    store_->write("language", toText(stored));
    EXPECT_EQ(state().getLanguage(), expected) << stored;
  }
}

TEST_F(LocalStateTest, UserIdAsNumericTextAndDebugUser) {
  state().setUserInfo({{"userId", "4242"}});
  EXPECT_EQ(state().getUserId(), 4242);
  EXPECT_TRUE(state().getDebugUserFlag());
  LocalState nobodyIsDebug(*store_, std::nullopt);
  EXPECT_FALSE(nobodyIsDebug.getDebugUserFlag());
}

TEST_F(LocalStateTest, BadStoredValuesReadAsDefaultsWithALogLine) {
  store_->write("trainHistoryList", "{not json");
  store_->write("planInfo", "[1,2]");
  store_->write("userId", "\"abc\"");
  store_->write("fitnessModeList", "{oops");
  EXPECT_EQ(state().getTrainHistoryList(), Json::array());
  EXPECT_TRUE(state().getPlanInfo().is_null());
  EXPECT_EQ(state().getUserId(), 0);
  EXPECT_EQ(state().getFitnessModeList(), Json(""));
  EXPECT_GE(logged_.size(), 4u);

  store_->write("trainHistoryList", R"({"not":"a list"})");
  state().addTrainHistory({{"currentCount", 1}});
  EXPECT_EQ(state().getTrainHistoryList().size(), 1u);
}

TEST_F(LocalStateTest, ACorruptDatabaseFileIsMovedAsideAndAFreshOneStarted) {
  state().setLanguage("en");
  state_.reset();
  store_.reset();
  {
    std::ofstream garbage(file(), std::ios::binary | std::ios::trunc);
    garbage << std::string(8192, '\x5a');
  }
  fs::remove(dir_ / "state.db-wal");
  fs::remove(dir_ / "state.db-shm");
  reopen();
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
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(LocalStateTest, WritesAreDurableTransactionsInWalMode) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(StateDirectory, FollowsTheEnvironment) {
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
  reopen();
  log::error("page error: GET /x?token=token-before-restart");
  state().setToken("token-of-new-sign-in");
  log::error("Bearer token-of-new-sign-in");
  state().exitLogin();
  log::error("after sign-out: token-of-new-sign-in");
  EXPECT_EQ(logged_, (std::vector<std::string>{"page error: GET /x?token=[redacted]", "Bearer [redacted]",
                                               "after sign-out: token-of-new-sign-in"}));
}

}  // namespace
}  // namespace velmork
