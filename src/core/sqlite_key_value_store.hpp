#pragma once
// Local state in one SQLite file. Every write is a transaction in WAL mode with synchronous=FULL
// (values that belong together share one), so a power cut leaves either the old or the new
// values, never half of them.
// Reads are served from memory after the first read of a key.
#include <chrono>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "core/key_value_store.hpp"

struct sqlite3;

namespace velmork {

class SqliteKeyValueStore final : public KeyValueStore {
 public:
  // Opens (or creates) the database. Only a file that SQLite reports as damaged (or not a
  // database at all), or that fails its quick check, is moved aside to "<name>.corrupt-<n>" and
  // replaced by a fresh one. A database locked by someone else is waited for up to `busyWait`;
  // then, as for any other failure, nothing is returned and the file is left as it is. A file
  // that can be read but not written (a read-only folder) is opened read-only: its values are
  // there, every write fails.
  static std::unique_ptr<SqliteKeyValueStore> open(const std::filesystem::path& file,
                                                   std::chrono::milliseconds busyWait = std::chrono::seconds(10));
  ~SqliteKeyValueStore() override;

  std::optional<std::string> read(std::string_view key) override;
  bool write(std::string_view key, std::string_view value) override;
  bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) override;
  bool remove(const std::vector<std::string>& keys) override;

 private:
  explicit SqliteKeyValueStore(sqlite3* db) : db_(db) {}
  bool execute(const char* sql);
  // Ends the open transaction, if the failure before left one open.
  void rollBack();
  // One upsert on a prepared statement; false with a log line.
  bool upsert(std::string_view key, std::string_view value);

  sqlite3* db_;
  // Last known value of each key read or written; nullopt marks a key known to be absent.
  std::unordered_map<std::string, std::optional<std::string>> cache_;
};

// Where local state lives: VELMORK_STATE_DIR, else $XDG_DATA_HOME/velmork, else
// ~/.local/share/velmork.
std::filesystem::path stateDirectory();
// Creates the folder for the owner only. A folder that already exists keeps its rights (it may
// be shared on purpose); a warning says so when others can reach into it.
bool ensurePrivateDirectory(const std::filesystem::path& directory);

}  // namespace velmork
