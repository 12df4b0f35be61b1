// velmork-machine-sim: a machine controller for development, tests and the demo.
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/asio_loop.hpp"
#include "core/json.hpp"
#include "sim_server.hpp"

namespace {

const char* usage =
    "usage: velmork-machine-sim [--port N] [--control-port N] [--rate HZ] [--tempo F] [--seed N]\n"
    "                          [--member auto|manual]\n"
    "  --port N          machine WebSocket port on 127.0.0.1, path /ipad (default 7400; 0 picks a free port)\n"
    "  --control-port N  control channel port, HTTP under /control/ (default: the machine port + 1; 0 picks one)\n"
    "  --rate HZ         live samples per second, 1 to 5000 (default 50)\n"
    "  --tempo F         how many times faster than real time the member moves, 0.1 to 50 (default 1)\n"
    "  --seed N          seed of the simulated member (default 1)\n"
    "  --member MODE     auto: the member trains once a set has started (default); manual: only on command\n";

// Takes whole numbers from 0 to 65535 and leaves port untouched on failure. The range is tested
// before the cast, and comparing with the cast value turns down fractions such as 7400.5.
bool readPort(const char* text, long& port) {
  const auto value = velmork::parseNumber(text);
  if (!value || *value < 0 || *value > 65535 || *value != static_cast<long>(*value)) return false;
  port = static_cast<long>(*value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  velmork::sim::MachineOptions options;
  options.printTraffic = true;
  long port = 7400;
  // -1 means the option was not given, since 0 is a valid request for a free port.
  long controlPort = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Only options that take a value call this; it moves i past that value, so the loop does not
    // read it as an option. When nothing follows, it exits with status 2.
    auto needValue = [&]() {
      if (value == nullptr) {
        std::fprintf(stderr, "%s needs a value\n%s", arg.c_str(), usage);
        std::exit(2);
      }
      ++i;
      return value;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg == "--port") {
      // The comma expression prints the message and then makes 2 the exit status.
      if (!readPort(needValue(), port)) return std::fprintf(stderr, "bad --port\n"), 2;
    } else if (arg == "--control-port") {
      if (!readPort(needValue(), controlPort)) return std::fprintf(stderr, "bad --control-port\n"), 2;
    } else if (arg == "--rate") {
      const auto rate = velmork::parseNumber(needValue());
      if (!rate || *rate < 1 || *rate > velmork::sim::SimulatedMachine::maxRate) {
        return std::fprintf(stderr, "bad --rate (1 to 5000)\n"), 2;
      }
      options.rate = *rate;
    } else if (arg == "--tempo") {
      const auto tempo = velmork::parseNumber(needValue());
      if (!tempo || *tempo < 0.1 || *tempo > velmork::sim::SimulatedMachine::maxTempo) {
        return std::fprintf(stderr, "bad --tempo (0.1 to 50)\n"), 2;
      }
      options.tempo = *tempo;
    } else if (arg == "--seed") {
      const auto seed = velmork::parseNumber(needValue());
      if (!seed || *seed < 0 || *seed > 4294967295.0) return std::fprintf(stderr, "bad --seed\n"), 2;
      // The upper bound is the largest 32-bit value, so the seed fits; a fraction is cut off, so
      // 1.9 becomes 1.
      options.seed = static_cast<std::uint32_t>(*seed);
    } else if (arg == "--member") {
      const std::string mode = needValue();
      if (mode != "auto" && mode != "manual") return std::fprintf(stderr, "bad --member (auto or manual)\n"), 2;
      options.autoMember = mode == "auto";
    } else {
      std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), usage);
      return 2;
    }
  }
  // Without an explicit control port, 7400 gives 7401. Port 0 gives 0, as the real machine port is
  // not known yet, and so does 65535, which has no next port.
  if (controlPort < 0) controlPort = port == 0 ? 0 : (port == 65535 ? 0 : port + 1);

  velmork::AsioLoop loop;
  velmork::sim::SimServer server(loop, options, static_cast<std::uint16_t>(port), static_cast<std::uint16_t>(controlPort));
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "velmork-machine-sim: cannot listen on %s\n", error.c_str());
    return 1;
  }
  // The ports are read back from the server after start, so a port asked for as 0 shows the number
  // really bound.
  std::printf("velmork-machine-sim: machine ws://127.0.0.1:%u/ipad control http://127.0.0.1:%u/control/\n",
              server.port(), server.controlPort());
  // Stdout is usually fully buffered when piped, and a program waiting for this line would not see
  // it while the loop runs.
  std::fflush(stdout);

  boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  // The listeners and console connections are closed before the loop is told to stop.
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    loop.stop();
  });
  loop.run();
  return 0;
}
