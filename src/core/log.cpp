#include "core/log.hpp"

#include <cstdio>
#include <mutex>

namespace velmork::log {
namespace {

// The sink is set once at start-up or by a test; writes may come from the host and updater
// threads as well as the console thread, so the default sink serialises whole lines.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& currentSink() {
  static Sink sink;
  return sink;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
  }
  return "?";
}

}  // namespace

Sink setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  Sink old = std::move(currentSink());
  currentSink() = std::move(sink);
  return old;
}

void write(Level level, std::string_view line) {
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(level, line);
    return;
  }
  std::fprintf(stderr, "[%s] %.*s\n", levelName(level), static_cast<int>(line.size()), line.data());
}

}  // namespace velmork::log
