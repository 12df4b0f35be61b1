#include "core/state_folder_lock.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace velmork {
namespace {

namespace fs = std::filesystem;

// flock belongs to the open file, so a second take in this process stands for a second console.
TEST(StateFolderLock, ASecondConsoleOnTheFolderIsToldWhoHoldsItUntilTheFirstLetsGo) {
  const fs::path dir = fs::temp_directory_path() / ("velmork-lock-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    auto first = StateFolderLock::take(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(std::holds_alternative<StateFolderLock>(first));
    auto second = StateFolderLock::take(dir, std::chrono::milliseconds(200));
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_EQ(std::get<std::string>(second), "another console (process " + std::to_string(::getpid()) +
                                                 ") runs on the state folder " + dir.string() +
                                                 "; this one does not start");
    // Another folder is another console's business.
    fs::create_directories(dir / "other");
    EXPECT_TRUE(std::holds_alternative<StateFolderLock>(StateFolderLock::take(dir / "other")));
  }
  EXPECT_TRUE(std::holds_alternative<StateFolderLock>(StateFolderLock::take(dir, std::chrono::milliseconds(0))));
  EXPECT_TRUE(std::holds_alternative<std::string>(StateFolderLock::take(dir / "missing")));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmork
