#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace velmork::log {
namespace {

// The sink is set once at start-up or by a test; writes may come from the host and updater
// threads as well as the console thread, so the default sink serialises whole lines. The
// secrets change on the console thread (sign-in, sign-out) and are read under the same lock.
std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& currentSink() {
  static Sink sink;
  return sink;
}

std::map<std::string, std::string, std::less<>>& secrets() {
  static std::map<std::string, std::string, std::less<>> registered;
  return registered;
}

std::atomic<Level> threshold{Level::debug};

const char* levelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
  }
  return "?";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void appendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xf]);
}

// Control characters become escapes: C0 controls and DEL as \n, \r, \t or \xHH, and the C1
// controls that UTF-8 spells as C2 80..C2 9F (a terminal may act on them) as \u00HH. Everything
// else, backslashes and other UTF-8 included, stays as it is.
std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      appendHex(out, "\\x", byte, 2);
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      appendHex(out, "\\u00", static_cast<unsigned char>(text[i + 1]), 2);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Called with the lock held. Longer secrets go first so that one containing another is cut whole.
std::string redactLocked(std::string_view text, std::initializer_list<std::string_view> more) {
  std::string out(text);
  std::vector<std::string_view> values;
  for (const auto& [name, value] : secrets()) values.push_back(value);
  for (std::string_view value : more) {
    if (value.size() >= minimumSecretLength) values.push_back(value);
  }
  std::sort(values.begin(), values.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view value : values) {
    for (auto at = out.find(value); at != std::string::npos; at = out.find(value, at + redacted.size())) {
      out.replace(at, value.size(), redacted);
    }
  }
  return out;
}

std::string cleanLocked(std::string_view line) { return escapeControls(redactLocked(line, {})); }

// "2026-12-15T11:19:34.123Z": UTC, so lines from machines in different zones line up.
int journalPriority(Level level) {
  switch (level) {
    case Level::debug: return 7;
    case Level::info: return 6;
    case Level::warn: return 4;
    case Level::error: return 3;
  }
  return 6;
}

// Whether the error output is the journal's own stream (a service's output under systemd):
// JOURNAL_STREAM names the device and inode of that stream, so an output redirected elsewhere
// by the service's own command keeps the plain form.
bool journalForm() {
  static const bool journal = isJournalStream(std::getenv("JOURNAL_STREAM"), 2);
  return journal;
}

std::string timeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

}  // namespace

Sink setSink(Sink sink) {
  std::lock_guard lock(logMutex());
  Sink old = std::move(currentSink());
  currentSink() = std::move(sink);
  return old;
}

void setLevel(Level level) { threshold.store(level); }
Level level() { return threshold.load(); }

std::optional<Level> parseLevel(std::string_view text) {
  std::string name;
  for (char c : text) name.push_back(lower(c));
  if (name == "debug") return Level::debug;
  if (name == "info") return Level::info;
  if (name == "warn" || name == "warning") return Level::warn;
  if (name == "error") return Level::error;
  return std::nullopt;
}

void configureFromEnvironment(Level fallback) {
  const char* value = std::getenv("VELMORK_LOG_LEVEL");
  if (!value || !*value) return setLevel(fallback);
  if (const auto parsed = parseLevel(value)) return setLevel(*parsed);
  setLevel(fallback);
  warn(std::string("VELMORK_LOG_LEVEL \"") + value + "\" is not one of debug, info, warn, error; logging from " +
       levelName(fallback));
}

void setSecret(std::string_view name, std::string_view value) {
  std::lock_guard lock(logMutex());
  auto& registered = secrets();
  if (value.size() < minimumSecretLength) {
    if (const auto found = registered.find(name); found != registered.end()) registered.erase(found);
    return;
  }
  registered.insert_or_assign(std::string(name), std::string(value));
}

std::string redact(std::string_view text, std::initializer_list<std::string_view> more) {
  std::lock_guard lock(logMutex());
  return redactLocked(text, more);
}

bool isJournalStream(const char* journalStream, int fd) {
  struct stat info {};
  if (!journalStream || ::fstat(fd, &info) != 0) return false;
  return std::string_view(journalStream) == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::string journalLine(Level level, std::string_view text) {
  return "<" + std::to_string(journalPriority(level)) + ">[" + levelName(level) + "] " + std::string(text) + "\n";
}

std::string clean(std::string_view line) {
  std::lock_guard lock(logMutex());
  return cleanLocked(line);
}

void write(Level level, std::string_view line) {
  if (level < threshold.load()) return;
  std::lock_guard lock(logMutex());
  const std::string text = cleanLocked(line);
  if (currentSink()) {
    currentSink()(level, text);
    return;
  }
  if (journalForm()) {
    // The journal stamps each line itself and files it under the priority of its prefix, so
    // `journalctl -p warning` finds the warnings.
    const std::string out = journalLine(level, text);
    std::fwrite(out.data(), 1, out.size(), stderr);
    return;
  }
  const std::string stamp = timeStamp();
  std::fprintf(stderr, "%s [%s] %.*s\n", stamp.c_str(), levelName(level), static_cast<int>(text.size()),
               text.data());
}

}  // namespace velmork::log
