// From process start to the first view published to the page, with the browser backend: the
// program is started, a page's bridge socket connects as soon as the port answers and says
// `console:ready`, and the clock stops when the first `console:view` arrives.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The child gets this port through its environment, and the client below uses it for the
// connection, the host and the origin, so all must agree.
constexpr unsigned short port = 7691;
const std::string token = "benchtoken";

pid_t startConsole(const std::string& stateDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VELMORK_UI=browser");
  env.push_back("VELMORK_UI_PORT=" + std::to_string(port));
  env.push_back("VELMORK_UI_TOKEN=" + token);
  env.push_back("VELMORK_STATE_DIR=" + stateDir);
  env.push_back("VELMORK_MACHINE_URL=ws://127.0.0.1:9/ipad");
  env.push_back("VELMORK_CLOUD_BASE=http://127.0.0.1:9");
  env.push_back("VELMORK_ERROR_DSN=");
  // `envp` holds pointers into the strings of `env`, so it is filled only after the last
  // push_back: a vector that grows moves its strings and would leave these pointers dangling. The
  // closing null marks the end of the list for posix_spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = VELMORK_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 of the child go to /dev/null, so its output does not mix with the
  // benchmark's report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void BM_ProcessStartToFirstView(benchmark::State& state) {
  const auto stateDir = std::filesystem::temp_directory_path() / "velmork-first-view-bench";
  for (auto _ : state) {
    // Cleared before the clock starts: every round begins without saved state, and the deletion is
    // not timed.
    std::filesystem::remove_all(stateDir);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = startConsole(stateDir.string());
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    // Connect as soon as the port answers.
    for (;;) {
      beast::error_code ec;
      ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
      if (!ec) break;
      // A failed connect leaves the socket open, so it is closed before the next try. The pause of
      // 500 microseconds between tries also bounds the precision: the port may answer up to about
      // that long before it is noticed.
      ws.next_layer().close();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
        state.SkipWithError("the console did not listen");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
      }
    }
    // The decorator edits the upgrade request, so it must be set before the handshake. The cookie
    // carries the same token the child was given.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
      request.set(beast::http::field::cookie, "velmork_token=" + token);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/bridge");
    ws.write(asio::buffer(std::string(R"({"kind":"emit","event":"console:ready","payload":{}})")));
    for (;;) {
      // A fresh buffer for each message, so the search sees one message at a time; those without
      // the view event are dropped.
      beast::flat_buffer buffer;
      ws.read(buffer);
      if (beast::buffers_to_string(buffer.data()).find("\"console:view\"") != std::string::npos) break;
    }
    // Taken before the child is told to end, so its shutdown is not part of the figure.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    kill(pid, SIGTERM);
    // Waiting for the exit means the old process no longer holds the port or the state folder when
    // the next round starts.
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(stateDir);
}

// The reported time is the one given to SetIterationTime. One iteration per repetition makes each
// of the 15 starts a sample of its own in the mean, median and deviation.
BENCHMARK(BM_ProcessStartToFirstView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
