#pragma once
// Where the console keeps values across restarts. Values are JSON text, stored and read whole.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmork {

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // The stored text, or nothing when the key was never written or was removed.
  [[nodiscard]] virtual std::optional<std::string> read(std::string_view key) = 0;
  // Each call is durable on its own; false (with a log line) when the value could not be kept.
  virtual bool write(std::string_view key, std::string_view value) = 0;
  // Writes all the values at once: either every one is kept or none is.
  virtual bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) = 0;
  // Removes all the keys at once: either every one is gone or none is.
  virtual bool remove(const std::vector<std::string>& keys) = 0;
};

class MemoryKeyValueStore final : public KeyValueStore {
 public:
  std::optional<std::string> read(std::string_view key) override;
  bool write(std::string_view key, std::string_view value) override;
  bool writeAll(const std::vector<std::pair<std::string, std::string>>& values) override;
  bool remove(const std::vector<std::string>& keys) override;

  // From now on every write and removal fails and changes nothing, as on a full disk or a
  // database locked elsewhere; reads go on. For tests of what the console does then.
  void failWrites(bool fail) { failWrites_ = fail; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  bool failWrites_ = false;
};

}  // namespace velmork
