#pragma once
// Local state in one SQLite file. Every write is its own transaction in WAL mode with
// synchronous=FULL, so a power cut leaves either the old or the new value, never half of one.
// Reads are served from memory after the first read of a key.
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "core/key_value_store.hpp"

struct sqlite3;

namespace velmork {

class SqliteKeyValueStore final : public KeyValueStore {
 public:
  // Opens (or creates) the database. A file that cannot be opened as a database or fails its
  // integrity check is moved aside to "<name>.corrupt-<n>" and a fresh one is started; nothing
  // only when even that fails.
  static std::unique_ptr<SqliteKeyValueStore> open(const std::filesystem::path& file);
  ~SqliteKeyValueStore() override;

  std::optional<std::string> read(std::string_view key) override;
  bool write(std::string_view key, std::string_view value) override;
  bool remove(const std::vector<std::string>& keys) override;

 private:
  explicit SqliteKeyValueStore(sqlite3* db) : db_(db) {}
  bool execute(const char* sql);

  sqlite3* db_;
  // Last known value of each key read or written; nullopt marks a key known to be absent.
  std::unordered_map<std::string, std::optional<std::string>> cache_;
};

// Where local state lives: VELMORK_STATE_DIR, else $XDG_DATA_HOME/velmork, else
// ~/.local/share/velmork. Created readable by the owner only.
std::filesystem::path stateDirectory();
bool ensurePrivateDirectory(const std::filesystem::path& directory);

}  // namespace velmork
