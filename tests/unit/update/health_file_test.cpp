// The console's health record as the station's installer reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "update/health_file.hpp"

namespace velmork::update {
namespace {

namespace fs = std::filesystem;

TEST(HealthFile, EachStartAndReadyIsALineOfThisProcessAndTheLastFiftyStay) {
  const fs::path dir = fs::temp_directory_path() / ("velmork-health-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / healthFileName;
  EXPECT_TRUE(readHealth(file).empty());
  ASSERT_EQ(recordHealth(file, "start", "0.3.4"), std::nullopt);
  ASSERT_EQ(recordHealth(file, "ready", "0.3.4"), std::nullopt);
  auto lines = readHealth(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, "start");
  EXPECT_EQ(lines[1].kind, "ready");
  EXPECT_EQ(lines[1].version, "0.3.4");
  EXPECT_EQ(lines[1].pid, ::getpid());
  EXPECT_LE(lines[0].timeMs, lines[1].timeMs);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(recordHealth(file, "start", "0.3.5"), std::nullopt);
  lines = readHealth(file);
  EXPECT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front().version, "0.3.5");

  // The installer reads as root: a link put in the file's place is not followed.
  fs::rename(file, dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", file);
  EXPECT_TRUE(readHealth(file).empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmork::update
