#pragma once
// velmork-cloud-dev as the tests meet it: started as its own process on a free loopback port
// with a fresh database, and a console-side client on a real loop to talk to it.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud/beast_http_client.hpp"
#include "cloud/cloud_client.hpp"
#include "core/asio_loop.hpp"

namespace velmork::test {

class CloudDevProcess {
 public:
  // Starts the service on a free port with `database` (created when absent).
  CloudDevProcess(const std::filesystem::path& database, int scanExpirySeconds = 120);
  ~CloudDevProcess();

  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A fresh folder under the test temp directory, removed on destruction.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::filesystem::path path;
};

// A loopback port held bound but never listening: connecting to it is refused, and nothing
// else can take it while the holder lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Runs the loop until `done` turns true or `limitMs` passes; false on the limit.
bool runUntil(AsioLoop& loop, const std::function<bool()>& done, int limitMs = 10000);

// One request with the real client, waited for on the loop.
HttpOutcome fetch(AsioLoop& loop, HttpClient& http, HttpRequest request);
// A control or phone call with a JSON body; the reply body parsed (null when not JSON).
Json postJson(AsioLoop& loop, HttpClient& http, const std::string& url, const Json& body);
Json getJson(AsioLoop& loop, HttpClient& http, const std::string& url);

}  // namespace velmork::test
