// What the service manager hears: the console's states, and watchdog pings that come from the
// console's own loop, so a blocked console thread falls silent.
#include "main/service_heartbeat.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/asio_loop.hpp"
#include "core/manual_loop.hpp"
#include "platform/linux/systemd_notifier.hpp"

namespace velmork {
namespace {

struct RecordingManager final : ServiceManager {
  void notify(std::string_view state) override { states.emplace_back(state); }
  std::optional<std::chrono::microseconds> watchdogTimeout() const override { return timeout; }
  std::vector<std::string> states;
  std::optional<std::chrono::microseconds> timeout;
};

TEST(ServiceHeartbeat, ReadyOnceThePageHasDrawnAndPingsAtHalfTheWatchdogsTimeout) {
  ManualLoop loop;
  RecordingManager manager;
  manager.timeout = std::chrono::seconds(10);
  ServiceHeartbeat heartbeat(loop, manager);
  heartbeat.start();
  EXPECT_EQ(manager.states, (std::vector<std::string>{
                                "STATUS=starting: connecting to the machine and the cloud, loading the page",
                                "WATCHDOG=1"}));
  manager.states.clear();
  loop.advance(12000);
  heartbeat.pageDrawn();
  heartbeat.pageDrawn();
  EXPECT_EQ(manager.states, (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1",
                                                      "READY=1\nSTATUS=running: the first screen is drawn"}));
  manager.states.clear();
  heartbeat.stopping();
  loop.advance(20000);
  EXPECT_EQ(manager.states, std::vector<std::string>{"STOPPING=1\nSTATUS=stopping"});

  RecordingManager unwatched;  // no watchdog: no pings, no timers
  ServiceHeartbeat quiet(loop, unwatched);
  quiet.start();
  EXPECT_EQ(loop.pendingCount(), 0u);
}

// The real protocol against a socket the test owns, on a real loop whose thread the test blocks.
TEST(SystemdNotifier, DatagramsReachTheSocketAndStopWhileTheConsoleThreadIsBlocked) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("velmork-notify-" + std::to_string(::getpid()))).string();
  const int receiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // What arrives within `ms`; empty when nothing does.
  const auto receiveWithin = [&](long ms) -> std::string {
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[512];
    const ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  };
  // Generous where something must come (a loaded machine), short where nothing may.
  const auto receive = [&] { return receiveWithin(10000); };
  const auto drain = [&] {
    while (!receiveWithin(1).empty()) {
    }
  };

  // Another process's watchdog is none of ours.
  EXPECT_FALSE(SystemdNotifier(path, "100000", "1").watchdogTimeout());
  SystemdNotifier notifier(path, "100000", std::to_string(::getpid()).c_str());  // 100 ms
  ASSERT_EQ(notifier.watchdogTimeout(), std::chrono::microseconds(100000));

  AsioLoop loop;
  ServiceHeartbeat heartbeat(loop, notifier);
  std::thread thread([&] { loop.run(); });
  loop.post([&] { heartbeat.start(); });
  EXPECT_EQ(receive().rfind("STATUS=starting", 0), 0u);
  EXPECT_EQ(receive(), "WATCHDOG=1");
  EXPECT_EQ(receive(), "WATCHDOG=1");  // 50 ms later, from the loop's timer

  // The console thread hangs: the pings stop until it turns again.
  std::promise<void> release;
  std::atomic<bool> blocked = false;
  loop.post([&] {
    blocked = true;
    release.get_future().wait();
  });
  while (!blocked) std::this_thread::yield();
  drain();
  EXPECT_EQ(receiveWithin(500), "");  // ten periods without a ping
  release.set_value();
  EXPECT_EQ(receive(), "WATCHDOG=1");

  std::promise<void> stopped;
  loop.post([&] {
    heartbeat.stopping();
    stopped.set_value();
  });
  stopped.get_future().wait();
  loop.stop();
  thread.join();
  std::string last = receive();
  while (last == "WATCHDOG=1") last = receive();  // pings sent before the stop
  EXPECT_EQ(last, "STOPPING=1\nSTATUS=stopping");
  ::close(receiver);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace velmork
