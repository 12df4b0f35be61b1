#pragma once
// The shape of the built-in resource table as tools/restable writes it. Entries are sorted by
// path; entries with identical files point at the same stored copy.
#include <cstdint>
#include <span>
#include <string_view>

namespace velmork {

struct ResourceEntry {
  std::string_view path;      // "/index.html", "/static/js/app-1a2b.js"
  std::uint32_t offset;       // of the Brotli stream in the blob
  std::uint32_t storedSize;   // compressed
  std::uint32_t size;         // decompressed
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;  // one 'sha256-…' per script element, in order
};

struct ResourceTableData {
  std::span<const ResourceEntry> entries;
  std::string_view blob;
  std::span<const std::string_view> fileHashes;  // one 'sha256-…' per script file
  std::span<const PageScriptHashes> pageHashes;
};

// The table compiled into the program (generated source, target velmork_resources).
const ResourceTableData& builtInResources();

}  // namespace velmork
