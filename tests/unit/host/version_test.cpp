// One version everywhere: the CMake project's is the program's, its package's and the page's.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "main/config.hpp"

namespace velmork {
namespace {

nlohmann::json readJsonFile(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(Version, TheProgramThePackageAndThePageAgree) {
  EXPECT_EQ(AppIdentity::version, VELMORK_PROJECT_VERSION);
  const auto page = readJsonFile(VELMORK_SOURCE_DIR "/ui/package.json");
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page.value("version", ""), AppIdentity::version);
  const auto lock = readJsonFile(VELMORK_SOURCE_DIR "/ui/package-lock.json");
  ASSERT_TRUE(lock.is_object());
  EXPECT_EQ(lock.value("version", ""), AppIdentity::version);
  EXPECT_EQ(lock["packages"][""].value("version", ""), AppIdentity::version);
}

}  // namespace
}  // namespace velmork
