#include "core/sqlite_key_value_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/log.hpp"

namespace velmork {
namespace {

struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) handle = nullptr;
  }
  ~Statement() { sqlite3_finalize(handle); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void bind(int index, std::string_view text) {
    sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
};

// Creates the file readable by the owner only before SQLite opens it; the WAL and shared-memory
// files SQLite makes beside it take the same permissions.
void createPrivateFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  ::chmod(file.c_str(), 0600);
}

bool passesQuickCheck(sqlite3* db) {
  Statement check(db, "PRAGMA quick_check");
  if (!check.handle || sqlite3_step(check.handle) != SQLITE_ROW) return false;
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.handle, 0));
  return verdict && std::string_view(verdict) == "ok";
}

sqlite3* openChecked(const std::filesystem::path& file, std::string& problem) {
  createPrivateFile(file);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    problem = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";
  char* error = nullptr;
  if (sqlite3_exec(db, setup, nullptr, nullptr, &error) != SQLITE_OK) {
    problem = error ? error : "setup failed";
    sqlite3_free(error);
    sqlite3_close(db);
    return nullptr;
  }
  // A damaged page can hide behind a successful open; the check reads every page once.
  if (!passesQuickCheck(db)) {
    problem = "integrity check failed";
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

void moveAside(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path target;
  for (int n = 1;; ++n) {
    target = file;
    target += ".corrupt-" + std::to_string(n);
    if (!std::filesystem::exists(target, ec)) break;
  }
  std::filesystem::rename(file, target, ec);
  if (ec) log::error("local state: could not move the damaged database aside: " + ec.message());
  else log::warn("local state: damaged database kept as " + target.string() + "; starting a fresh one");
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = file;
    side += suffix;
    std::filesystem::path sideTarget = target;
    sideTarget += suffix;
    if (std::filesystem::exists(side, ec)) std::filesystem::rename(side, sideTarget, ec);
  }
}

}  // namespace

std::unique_ptr<SqliteKeyValueStore> SqliteKeyValueStore::open(const std::filesystem::path& file) {
  std::string problem;
  sqlite3* db = openChecked(file, problem);
  if (!db) {
    log::error("local state: cannot use " + file.string() + ": " + problem);
    moveAside(file);
    db = openChecked(file, problem);
    if (!db) {
      log::error("local state: cannot start a fresh database: " + problem);
      return nullptr;
    }
  }
  return std::unique_ptr<SqliteKeyValueStore>(new SqliteKeyValueStore(db));
}

SqliteKeyValueStore::~SqliteKeyValueStore() { sqlite3_close(db_); }

bool SqliteKeyValueStore::execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    log::error(std::string("local state: ") + (error ? error : "statement failed"));
    sqlite3_free(error);
    return false;
  }
  return true;
}

std::optional<std::string> SqliteKeyValueStore::read(std::string_view key) {
  const std::string name(key);
  if (auto cached = cache_.find(name); cached != cache_.end()) return cached->second;
  Statement select(db_, "SELECT value FROM kv WHERE key = ?1");
  if (!select.handle) {
    log::error(std::string("local state: read failed: ") + sqlite3_errmsg(db_));
    return std::nullopt;
  }
  select.bind(1, key);
  std::optional<std::string> value;
  const int step = sqlite3_step(select.handle);
  if (step == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.handle, 0));
    value = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(select.handle, 0)));
  } else if (step != SQLITE_DONE) {
    log::error(std::string("local state: read failed: ") + sqlite3_errmsg(db_));
    return std::nullopt;  // not cached: the next read tries the disk again
  }
  cache_[name] = value;
  return value;
}

bool SqliteKeyValueStore::write(std::string_view key, std::string_view value) {
  Statement upsert(db_,
                   "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!upsert.handle) {
    log::error(std::string("local state: write failed: ") + sqlite3_errmsg(db_));
    return false;
  }
  upsert.bind(1, key);
  upsert.bind(2, value);
  if (sqlite3_step(upsert.handle) != SQLITE_DONE) {
    log::error("local state: write of " + std::string(key) + " failed: " + sqlite3_errmsg(db_));
    cache_.erase(std::string(key));
    return false;
  }
  cache_[std::string(key)] = std::string(value);
  return true;
}

bool SqliteKeyValueStore::remove(const std::vector<std::string>& keys) {
  if (!execute("BEGIN IMMEDIATE")) return false;
  Statement erase(db_, "DELETE FROM kv WHERE key = ?1");
  bool ok = erase.handle != nullptr;
  for (const auto& key : keys) {
    if (!ok) break;
    sqlite3_reset(erase.handle);
    erase.bind(1, key);
    ok = sqlite3_step(erase.handle) == SQLITE_DONE;
  }
  if (!ok) {
    log::error(std::string("local state: removal failed: ") + sqlite3_errmsg(db_));
    execute("ROLLBACK");
    for (const auto& key : keys) cache_.erase(key);
    return false;
  }
  if (!execute("COMMIT")) {
    for (const auto& key : keys) cache_.erase(key);
    return false;
  }
  for (const auto& key : keys) cache_[key] = std::nullopt;
  return true;
}

std::filesystem::path stateDirectory() {
  if (const char* dir = std::getenv("VELMORK_STATE_DIR"); dir && *dir) return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "velmork";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "velmork";
}

bool ensurePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    log::error("local state: cannot create " + directory.string() + ": " + ec.message());
    return false;
  }
  ::chmod(directory.c_str(), 0700);
  return true;
}

}  // namespace velmork
