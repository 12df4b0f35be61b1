/*
 * Holds the values in an in-memory map, so they last only as long as the object; one failure flag
 * gates every change, while reads ignore it.
 */
#include "core/key_value_store.hpp"

namespace velmork {

std::optional<std::string> MemoryKeyValueStore::read(std::string_view key) {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool MemoryKeyValueStore::write(std::string_view key, std::string_view value) {
  if (failWrites_) return false;
  values_.insert_or_assign(std::string(key), std::string(value));
  return true;
}

bool MemoryKeyValueStore::writeAll(const std::vector<std::pair<std::string, std::string>>& values) {
  // The flag is tested before the loop, so a refused batch leaves no part behind.
  if (failWrites_) return false;
  for (const auto& [key, value] : values) values_.insert_or_assign(key, value);
  return true;
}

bool MemoryKeyValueStore::remove(const std::vector<std::string>& keys) {
  if (failWrites_) return false;
  for (const auto& key : keys) values_.erase(key);
  return true;
}

}  // namespace velmork
