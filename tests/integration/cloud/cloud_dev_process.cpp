/*
 * Runs the dev service as a child process and gives the tests blocking helpers over asynchronous
 * HTTP. The constructor spawns the service on port 0, learns the chosen port from the first line
 * printed, and the destructor ends and reaps the child. postJson and getJson build a request and
 * hand it to fetch, which sends it and lets runUntil drive the loop on the calling thread until
 * the callback has stored an outcome. A failed request or a body that is not JSON comes back from
 * them as JSON null.
 */
#include "cloud_dev_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>

extern char** environ;

namespace velmork::test {

CloudDevProcess::CloudDevProcess(const std::filesystem::path& database, int scanExpirySeconds) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string db = database.string();
  const std::string expiry = std::to_string(scanExpirySeconds);
  const char* argv[] = {VELMORK_CLOUD_DEV_EXECUTABLE, "--port", "0", "--db", db.c_str(), "--scan-expiry",
                        expiry.c_str(), nullptr};
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child now holds the last write end, so if it exits before printing, read sees end of file
  // instead of blocking for ever.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start velmork-cloud-dev");
  }
  // The first line names the address: "... listening on http://127.0.0.1:PORT (...)".
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const auto at = line.find("127.0.0.1:");
  if (at == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child has to be ended here.
    stop();
    throw std::runtime_error("velmork-cloud-dev did not start: " + line);
  }
  // The text searched for is 10 characters long, so at + 10 is the first digit; stoi stops at the
  // first non-digit, so "40123 (dev)" gives 40123.
  port_ = std::stoi(line.substr(at + 10));
}

CloudDevProcess::~CloudDevProcess() { stop(); }

void CloudDevProcess::stop() {
  // Makes a repeated stop harmless and keeps -1 away from kill, where it would address every
  // process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

TempFolder::TempFolder() {
  std::random_device random;
  path = std::filesystem::temp_directory_path() / ("velmork-cloud-test-" + std::to_string(random()));
  std::filesystem::create_directories(path);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

ClosedPort::ClosedPort() {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at zero, so bind picks a free one and getsockname has to read it back.
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot hold a loopback port");
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
  if (socket_ >= 0) close(socket_);
}

bool runUntil(AsioLoop& loop, const std::function<bool()>& done, int limitMs) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // Runs at most one handler and waits at most 20 ms, so a condition that depends on time alone
    // is still checked regularly.
    loop.context().run_one_for(std::chrono::milliseconds(20));
  }
  return true;
}

HttpOutcome fetch(AsioLoop& loop, HttpClient& http, HttpRequest request) {
  std::optional<HttpOutcome> outcome;
  http.send(std::move(request), [&](const HttpOutcome& o) { outcome = o; });
  if (!runUntil(loop, [&] { return outcome.has_value(); })) return HttpOutcome::failed("test limit");
  return *outcome;
}

Json postJson(AsioLoop& loop, HttpClient& http, const std::string& url, const Json& body) {
  HttpRequest request{"POST", url, {{"Content-Type", "application/json"}}, toText(body), 10000};
  auto outcome = fetch(loop, http, std::move(request));
  if (!outcome.response) return nullptr;
  return parseJson(outcome.response->body).value_or(nullptr);
}

Json getJson(AsioLoop& loop, HttpClient& http, const std::string& url) {
  auto outcome = fetch(loop, http, HttpRequest{"GET", url, {}, std::nullopt, 10000});
  if (!outcome.response) return nullptr;
  return parseJson(outcome.response->body).value_or(nullptr);
}

}  // namespace velmork::test
