#include "core/sqlite_key_value_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/log.hpp"

namespace velmork {
namespace {

// Owns one prepared statement for the length of a scope. A failed prepare leaves the handle null,
// so callers must test it before they bind or step; finalizing a null handle does nothing.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) handle = nullptr;
  }
  ~Statement() { sqlite3_finalize(handle); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void bind(int index, std::string_view text) {
    // Indexes start at 1, matching ?1 in the SQL. The length is passed, so the text needs no
    // closing zero, and SQLITE_TRANSIENT makes SQLite take its own copy, so the view may end
    // before the step.
    sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
};

// Creates the file readable by the owner only before SQLite opens it; the WAL and shared-memory
// files SQLite makes beside it take the same permissions.
void createPrivateFile(const std::filesystem::path& file) {
  // Without O_TRUNC an existing database keeps its content. The mode given here counts only for a
  // new file, so the chmod below covers one that already exists. A failure is not reported here;
  // opening the database shows whether the file can be used.
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  ::chmod(file.c_str(), 0600);
}

// Why a database could not be used; only `damaged` justifies moving the file aside.
enum class OpenProblem { none, busy, damaged, other };

OpenProblem classify(int code) {
  // Extended codes keep the primary code in their low byte. SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, which is SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_OK:
      return OpenProblem::none;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return OpenProblem::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return OpenProblem::damaged;
    default:
      return OpenProblem::other;
  }
}

OpenProblem quickCheck(sqlite3* db, std::string& problem) {
  sqlite3_stmt* check = nullptr;
  int code = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(check);
  OpenProblem result = OpenProblem::none;
  // The check answers with rows: a single "ok" for a sound file, or descriptions of problems. The
  // first row is enough to tell them apart.
  if (code == SQLITE_ROW) {
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    if (!verdict || std::string_view(verdict) != "ok") {
      problem = std::string("integrity check failed: ") + (verdict ? verdict : "no verdict");
      result = OpenProblem::damaged;
    }
  } else {
    problem = sqlite3_errmsg(db);
    result = classify(code);
    // No verdict row came, so this must not count as success even if the code itself names no
    // error.
    if (result == OpenProblem::none) result = OpenProblem::other;
  }
  sqlite3_finalize(check);
  return result;
}

// Returns an open, checked connection that the caller must close, or null with problem and kind
// filled in. A kind of none goes with success alone.
sqlite3* openChecked(const std::filesystem::path& file, std::chrono::milliseconds busyWait, std::string& problem,
                     OpenProblem& kind) {
  createPrivateFile(file);
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
  if (code != SQLITE_OK) {
    problem = db ? sqlite3_errmsg(db) : "cannot open";
    kind = classify(code);
    // SQLite usually hands out a connection even when opening fails, and it has to be closed too.
    // Its message is copied first because it belongs to the connection.
    sqlite3_close(db);
    return nullptr;
  }
  // Another process (a second console, a backup tool) may hold a lock for a while: SQLite
  // retries for this long before a statement reports busy.
  sqlite3_busy_timeout(db, static_cast<int>(busyWait.count()));
  // Safe to repeat at every start: IF NOT EXISTS leaves a table from an earlier run and its values
  // alone.
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";
  char* error = nullptr;
  code = sqlite3_exec(db, setup, nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    problem = error ? error : "setup failed";
    kind = classify(code);
    // The message was allocated by SQLite, so it is freed with sqlite3_free, after problem has
    // taken its copy.
    sqlite3_free(error);
    sqlite3_close(db);
    return nullptr;
  }
  // A damaged page can hide behind a successful open; the check reads every page once.
  kind = quickCheck(db, problem);
  if (kind != OpenProblem::none) {
    sqlite3_close(db);
    return nullptr;
  }
  // Later statements wait less: the console thread must not stall for long on a write.
  sqlite3_busy_timeout(db, 2000);
  return db;
}

// For a folder the console may not write (a read-only medium, rights taken away): what is there
// is read, and every write fails and says so. A WAL database needs its shared-memory file, which
// such a folder cannot hold once the last writer removed it; then the file is read as immutable,
// which is what it is to this console.
sqlite3* openReadOnly(const std::filesystem::path& file, std::string& problem) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  std::string uri = "file:";
  for (char c : file.string()) {
    if (c == '%') uri += "%25";
    else if (c == '?') uri += "%3f";
    else if (c == '#') uri += "%23";
    else uri += c;
  }
  for (const char* query : {"?mode=ro", "?mode=ro&immutable=1"}) {
    sqlite3* db = nullptr;
    const std::string name = uri + query;
    if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) ==
        SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      OpenProblem kind = quickCheck(db, problem);
      if (kind == OpenProblem::none) return db;
    } else {
      problem = db ? sqlite3_errmsg(db) : "cannot open";
    }
    sqlite3_close(db);
  }
  return nullptr;
}

void moveAside(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path target;
  // Takes the first free number, so earlier damaged copies are kept: if ".corrupt-1" exists, this
  // one becomes ".corrupt-2".
  for (int n = 1;; ++n) {
    target = file;
    target += ".corrupt-" + std::to_string(n);
    if (!std::filesystem::exists(target, ec)) break;
  }
  std::filesystem::rename(file, target, ec);
  if (ec) log::error("local state: could not move the damaged database aside: " + ec.message());
  else log::warn("local state: damaged database kept as " + target.string() + "; starting a fresh one");
  // The side files must leave with their database, or SQLite could meet an old log beside the
  // fresh file. They keep their suffix after the new name, as in ".corrupt-2-wal", so the set
  // still belongs together.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = file;
    side += suffix;
    std::filesystem::path sideTarget = target;
    sideTarget += suffix;
    if (std::filesystem::exists(side, ec)) std::filesystem::rename(side, sideTarget, ec);
  }
}

}  // namespace

std::unique_ptr<SqliteKeyValueStore> SqliteKeyValueStore::open(const std::filesystem::path& file,
                                                               std::chrono::milliseconds busyWait) {
  std::string problem;
  OpenProblem kind = OpenProblem::none;
  sqlite3* db = openChecked(file, busyWait, problem, kind);
  if (!db && kind == OpenProblem::damaged) {
    log::error("local state: " + file.string() + " is damaged (" + problem + "); its values are lost");
    moveAside(file);
    db = openChecked(file, busyWait, problem, kind);
  }
  if (!db && kind == OpenProblem::other) {
    if (sqlite3* readOnly = openReadOnly(file, problem)) {
      log::error("local state: " + file.string() + " cannot be written; its values are read, and nothing new is kept");
      return std::unique_ptr<SqliteKeyValueStore>(new SqliteKeyValueStore(readOnly));
    }
  }
  if (!db) {
    // Busy, locked or unreadable is not damage: the file stays for the next start.
    log::error("local state: cannot use " + file.string() + ": " + problem +
               (kind == OpenProblem::busy ? " (still locked by another process)" : ""));
    return nullptr;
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

void SqliteKeyValueStore::rollBack() {
  // A full disk or an I/O error rolls the transaction back by itself (a ROLLBACK then only
  // logs "no transaction is active"); a busy COMMIT leaves it open, and it must not stay so.
  if (!sqlite3_get_autocommit(db_)) execute("ROLLBACK");
}

std::optional<std::string> SqliteKeyValueStore::read(std::string_view key) {
  const std::string name(key);
  // A hit may itself be nullopt: the key is known to be absent, and the disk is not asked again. A
  // change made through another connection is not seen for a key held here.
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
    // The byte count comes from SQLite and not from a search for a closing zero, so a zero inside
    // the value does not cut it short.
    value = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(select.handle, 0)));
  } else if (step != SQLITE_DONE) {
    log::error(std::string("local state: read failed: ") + sqlite3_errmsg(db_));
    return std::nullopt;  // not cached: the next read tries the disk again
  }
  // SQLITE_DONE without a row arrives here with an empty value, so absence is remembered as well.
  cache_[name] = value;
  return value;
}

// Leaves the memory copy alone, because within writeAll the row is not final until the commit.
// Called outside a transaction, as write does, the statement commits by itself.
bool SqliteKeyValueStore::upsert(std::string_view key, std::string_view value) {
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
    return false;
  }
  return true;
}

bool SqliteKeyValueStore::write(std::string_view key, std::string_view value) {
  if (!upsert(key, value)) {
    // Forgetting the key is better than keeping the old value, since the next read then reports
    // what the disk holds.
    cache_.erase(std::string(key));
    return false;
  }
  cache_[std::string(key)] = std::string(value);
  return true;
}

bool SqliteKeyValueStore::writeAll(const std::vector<std::pair<std::string, std::string>>& values) {
  if (!execute("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  for (const auto& [key, value] : values) {
    if (!(ok = upsert(key, value))) break;
  }
  if (!ok || !execute("COMMIT")) {
    rollBack();
    for (const auto& [key, value] : values) cache_.erase(key);
    return false;
  }
  for (const auto& [key, value] : values) cache_[key] = value;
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
    rollBack();
    for (const auto& key : keys) cache_.erase(key);
    return false;
  }
  if (!execute("COMMIT")) {
    rollBack();
    for (const auto& key : keys) cache_.erase(key);
    return false;
  }
  for (const auto& key : keys) cache_[key] = std::nullopt;
  return true;
}

std::filesystem::path stateDirectory() {
  // An empty variable counts as unset. This folder is used exactly as given, while the other two
  // choices get "velmork" added.
  if (const char* dir = std::getenv("VELMORK_STATE_DIR"); dir && *dir) return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "velmork";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "velmork";
}

bool ensurePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code ec;
  // Parents are created with the usual rights; only the last folder is made private. Errors are
  // not examined here, since a missing parent makes the mkdir below fail.
  if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), ec);
  if (::mkdir(directory.c_str(), 0700) == 0) {
    // Ours from the first moment; the umask may only have taken rights away.
    ::chmod(directory.c_str(), 0700);
    return true;
  }
  // Saved at once, because the stat call below may overwrite errno.
  const int error = errno;
  struct stat info {};
  // An existing path is accepted only if it is a folder. A plain file of that name also gives
  // EEXIST but fails the S_ISDIR test.
  if (error != EEXIST || ::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    log::error("local state: cannot create " + directory.string() + ": " + std::generic_category().message(error));
    return false;
  }
  // Someone chose this folder and its rights; they are not ours to change.
  if (info.st_mode & 0077) {
    // Mode 0755 & 0077 leaves 055, so such a folder is reported, as "755"; 0700 leaves 0 and is
    // not.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
    log::warn("local state: " + directory.string() + " is open to other users (mode " + mode +
              "); the stored session is protected only by its file's rights");
  }
  return true;
}

}  // namespace velmork
