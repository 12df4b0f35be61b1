// velmork-cloud-dev: the cloud service on loopback for development, demos and tests.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "cloud_service.hpp"
#include "cloud_store.hpp"
#include "http_server.hpp"

namespace {

// Repeats the defaults set at the top of main; change both together.
constexpr const char* usage =
    "usage: velmork-cloud-dev [--port N] [--db FILE] [--scan-expiry SECONDS]\n"
    "  --port N               listen on 127.0.0.1:N (default 7500; 0 picks a free port)\n"
    "  --db FILE              SQLite file that keeps members, plans and records (default cloud-dev.db)\n"
    "  --scan-expiry SECONDS  how long a login code stays valid (default 120)\n";

// Accepts only text that is a number from end to end: 80x stops before the x and fails, as do an
// empty text and a leading plus. For 70000 with a limit of 65535 the result is false although out
// has already been overwritten, so use out only after true.
bool readInteger(std::string_view text, long long low, long long high, long long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
  long long port = 7500;
  long long scanExpiry = 120;
  std::string db = "cloud-dev.db";
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << usage;
      return 0;
    }
    // Help is handled above because it alone takes no value; any other option needs one.
    if (i + 1 >= argc) {
      std::cerr << "missing value for " << option << "\n" << usage;
      return 2;
    }
    const std::string_view value = argv[++i];
    if (option == "--port" && readInteger(value, 0, 65535, port)) continue;
    if (option == "--scan-expiry" && readInteger(value, 1, 86400, scanExpiry)) continue;
    if (option == "--db" && !value.empty()) {
      db = value;
      continue;
    }
    // Reached by an unknown option and by a known one whose value failed its check, since each
    // test above continues only on success.
    std::cerr << "bad option " << option << " " << value << "\n" << usage;
    return 2;
  }

  try {
    // Store, service and server are declared in order of use, so the server is destroyed first,
    // before the service its handler refers to.
    velmork::clouddev::CloudStore store(db);
    velmork::clouddev::ServiceOptions options;
    options.scanExpirySeconds = scanExpiry;
    velmork::clouddev::CloudService service(store, options);
    // One line per call, so a demo shows what the console asked; never the headers (token).
    auto handle = [&service](const velmork::clouddev::ServiceRequest& request) {
      auto reply = service.handle(request);
      std::cerr << request.method << " " << request.target.substr(0, 200) << " -> "
                << (reply.dropConnection ? std::string("dropped") : std::to_string(reply.status))
                << (reply.delayMs > 0 ? " after " + std::to_string(reply.delayMs) + " ms" : "") << "\n";
      return reply;
    };
    velmork::clouddev::HttpServer server(handle, static_cast<std::uint16_t>(port));
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    // endl flushes, so a program that started this one can read the port picked for 0 before run
    // blocks.
    std::cout << "velmork-cloud-dev listening on " << origin << " (phone page: " << origin << "/phone)" << std::endl;
    server.run(true);
  } catch (const std::exception& e) {
    std::cerr << "velmork-cloud-dev: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
