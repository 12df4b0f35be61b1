// Tone folders left by consoles that ended without their destructors are cleared by the next.
#include "platform/linux/tone_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velmork {
namespace {

namespace fs = std::filesystem;

// A process id that surely names no running process: a child that has ended and been reaped.
pid_t endedProcess() {
  // The child leaves through _exit at once, so it neither runs the test program's exit handlers
  // nor flushes output buffers copied from the parent.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Until waitpid has collected it, an ended child is a zombie and its id still counts as an
  // existing process.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Of everything placed in the base folder, just one entry meets all conditions: a real directory,
// the exact prefix, and the id of a process that has ended.
TEST(ToneFolder, OnlyFoldersOfConsolesThatAreGoneAreCleared) {
  const fs::path base = fs::path(::testing::TempDir()) / ("tone-sweep-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string gone = std::to_string(endedProcess());
  // The parent process is alive during the test and is not this process, so it stands for another
  // running console.
  const std::string alive = std::to_string(::getppid());

  const fs::path left = base / ("velmork-sound-" + gone + "-abc123");
  fs::create_directories(left);
  std::ofstream(left / "beep.wav") << "RIFF";
  const fs::path running = base / ("velmork-sound-" + alive + "-def456");
  fs::create_directories(running);
  const fs::path ours = *makeToneFolder(base);
  const fs::path plainFile = base / ("velmork-sound-" + gone + "-file00");
  std::ofstream(plainFile) << "not a folder";
  const fs::path elsewhere = base / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep") << "x";
  const fs::path link = base / ("velmork-sound-" + gone + "-link00");
  // The link's name carries the ended process's id, so by name alone it would qualify.
  fs::create_directory_symlink(elsewhere, link);
  const fs::path oldName = base / "velmork-sound-Xy12Zq";  // no process in the name
  const fs::path otherName = base / ("velmork-sounds-" + gone + "-abc123");
  fs::create_directories(oldName);
  fs::create_directories(otherName);

  EXPECT_EQ(sweepLeftToneFolders(base), 1);
  EXPECT_FALSE(fs::exists(left));
  for (const fs::path& kept : {running, ours, plainFile, oldName, otherName}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(elsewhere / "keep")) << "a link's target is never touched";
  // The maker's process id in the name is what lets a later sweep tell whether the folder is still
  // in use.
  EXPECT_EQ(ours.filename().string().rfind("velmork-sound-" + std::to_string(::getpid()) + "-", 0), 0u);
  fs::remove_all(base);
}

}  // namespace
}  // namespace velmork
