// Build-time generator of the program's resource table. Reads the built page (a folder), and
// writes two files for the host: a blob of Brotli-compressed file contents, identical files
// stored once, and a C++ source with the index (path, offset, sizes) and the script hashes.
//
//   velmork_restable <page folder> <output folder>
//
// The C++ source pulls the blob in with .incbin, so even a megabyte of chart library compiles
// in an instant.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Unchanged content keeps the file but still marks it new, so that the build sees it as done.
bool writeIfChanged(const fs::path& file, const std::string& content) {
  if (fs::exists(file) && readFile(file) == content) {
    std::error_code ignored;
    fs::last_write_time(file, fs::file_time_type::clock::now(), ignored);
    return true;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string sha256Source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text content of every script element of a page, in document order. A script element
// that loads a file has empty text, whose digest still belongs to the list.
std::vector<std::string> scriptTexts(const std::string& html) {
  std::vector<std::string> texts;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const char next = at + 7 < folded.size() ? folded[at + 7] : '>';
    if (!(next == '>' || std::isspace(static_cast<unsigned char>(next)) || next == '/')) {
      at += 7;
      continue;
    }
    const std::size_t open = folded.find('>', at);
    if (open == std::string::npos) break;
    const std::size_t close = folded.find("</script", open + 1);
    if (close == std::string::npos) break;
    texts.push_back(html.substr(open + 1, close - open - 1));
    at = close + 8;
  }
  return texts;
}

std::string cppString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velmork_restable <page folder> <output folder>\n";
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path output = argv[2];
  if (!fs::is_regular_file(input / "index.html")) {
    std::cerr << "velmork_restable: " << (input / "index.html").string() << " is missing (did the page build run?)\n";
    return 1;
  }
  fs::create_directories(output);

  std::map<std::string, fs::path> files;  // resource path -> file, sorted by path
  for (const auto& item : fs::recursive_directory_iterator(input)) {
    if (!item.is_regular_file()) continue;
    std::string key = "/" + fs::relative(item.path(), input).generic_string();
    files.emplace(std::move(key), item.path());
  }

  struct Stored {
    std::size_t offset;
    std::size_t size;
  };
  std::map<std::string, Stored> byContent;  // raw bytes -> stored copy
  std::string blob;
  std::ostringstream index, fileHashes, pageHashes, pageLists;
  std::size_t pageCount = 0;
  std::size_t scriptCount = 0;
  for (const auto& [key, file] : files) {
    const std::string bytes = readFile(file);
    auto found = byContent.find(bytes);
    if (found == byContent.end()) {
      const std::string packed = compress(bytes);
      while (blob.size() % 8 != 0) blob.push_back('\0');
      found = byContent.emplace(bytes, Stored{blob.size(), packed.size()}).first;
      blob += packed;
    }
    index << "    {" << cppString(key) << ", " << found->second.offset << "u, " << found->second.size << "u, "
          << bytes.size() << "u},\n";
    const std::string name = lower(key);
    if (endsWith(name, ".js") || endsWith(name, ".mjs")) {
      fileHashes << "    " << cppString(sha256Source(bytes)) << ",\n";
      ++scriptCount;
    }
    if (endsWith(name, ".html") || endsWith(name, ".htm")) {
      pageLists << "const std::string_view page" << pageCount << "[] = {\n";
      std::size_t count = 0;
      for (const std::string& text : scriptTexts(bytes)) {
        pageLists << "    " << cppString(sha256Source(text)) << ",\n";
        ++count;
      }
      if (count == 0) pageLists << "    \"\",\n";
      pageLists << "};\n";
      pageHashes << "    {" << cppString(key) << ", {page" << pageCount << ", " << count << "}},\n";
      ++pageCount;
    }
  }
  if (scriptCount == 0) fileHashes << "    \"\",\n";

  const fs::path blobFile = fs::absolute(output / "resources.bin");
  if (!writeIfChanged(blobFile, blob)) {
    std::cerr << "velmork_restable: cannot write " << blobFile.string() << "\n";
    return 1;
  }
  std::ostringstream source;
  source << "// Generated by tools/restable from the built page. Do not edit.\n"
         << "#include \"host/resource_data.hpp\"\n\n"
         << "// " << files.size() << " resources, " << byContent.size() << " stored copies, " << blob.size()
         << " compressed bytes\n"
         << "asm(\".section .rodata\\n.balign 16\\nvelmork_resource_blob:\\n.incbin \\\"" << blobFile.string()
         << "\\\"\\nvelmork_resource_blob_end:\\n.byte 0\\n.previous\\n\");\n"
         << "extern \"C\" const char velmork_resource_blob[];\n"
         << "extern \"C\" const char velmork_resource_blob_end[];\n\n"
         << "namespace velmork {\nnamespace {\n\n"
         << "const ResourceEntry entries[] = {\n" << index.str() << "};\n\n"
         << "const std::string_view fileHashes[] = {\n" << fileHashes.str() << "};\n\n"
         << pageLists.str() << "\n"
         << "const PageScriptHashes pageHashes[] = {\n" << pageHashes.str() << "};\n\n"
         << "}  // namespace\n\n"
         << "const ResourceTableData& builtInResources() {\n"
         << "  static const ResourceTableData data{\n"
         << "      entries,\n"
         << "      std::string_view(velmork_resource_blob, static_cast<std::size_t>(velmork_resource_blob_end - "
            "velmork_resource_blob)),\n"
         << "      std::span<const std::string_view>(fileHashes, " << scriptCount << "),\n"
         << "      pageHashes};\n"
         << "  return data;\n"
         << "}\n\n"
         << "}  // namespace velmork\n";
  if (!writeIfChanged(output / "resources.cpp", source.str())) {
    std::cerr << "velmork_restable: cannot write the table source\n";
    return 1;
  }
  std::cout << "velmork_restable: " << files.size() << " resources, " << byContent.size() << " stored copies, "
            << scriptCount << " scripts, " << blob.size() << " compressed bytes\n";
  return 0;
}
