// What a child of the console inherits: its three standard streams and nothing else, whatever
// the console has open without close-on-exec (sockets to the machine and the page, its database).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/process_control.hpp"

namespace velmork {
namespace {

namespace fs = std::filesystem;

std::string waitForFile(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path.string() + ".done")) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "(no answer)";
}

TEST(ChildDescriptors, AStartedProgramAndTheUpdateWaiterHoldOnlyTheStandardStreams) {
  const fs::path dir = fs::temp_directory_path() / ("velmork-fds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Open as a socket or database of the console would be: inheritable.
  const int inherited = ::open((dir / "held").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(inherited, 3);
  // The shell has `ls` list the shell's own descriptors ($$). The shell points its standard
  // output at the list first and for good: a pipeline or a redirection on the `ls` line would
  // have the shell itself hold a pipe's end or a saved copy of its output while `ls` looks.
  const auto listing = [&](const std::string& name) {
    const std::string file = (dir / name).string();
    return "exec > '" + file + ".raw'; ls /proc/$$/fd; tr '\\n' ' ' < '" + file + ".raw' > '" + file +
           "'; touch '" + file + ".done'";
  };
  LinuxProcessControl process;
  ASSERT_FALSE(process.start("/bin/sh", {"-c", listing("started")}));
  // The waiter runs the install command, which here lists the descriptors it was given.
  ASSERT_FALSE(process.startWaiter({"/bin/sh", "-c", listing("waited")}, "/bin/true"));

  // 0, 1 and 2, nothing more.
  EXPECT_EQ(waitForFile(dir / "started"), "0 1 2 ");
  EXPECT_EQ(waitForFile(dir / "waited"), "0 1 2 ");
  ::close(inherited);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmork
