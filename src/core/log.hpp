#pragma once
// Diagnostic output of the console. Lines go to the error output by default; tests may
// install their own sink to look at what was logged. Never pass a session token here.
#include <functional>
#include <string>
#include <string_view>

namespace velmork::log {

enum class Level { debug, info, warn, error };

using Sink = std::function<void(Level, std::string_view line)>;

// Replaces the sink; an empty function restores the default (stderr). Returns the old one.
Sink setSink(Sink sink);

void write(Level level, std::string_view line);
inline void debug(std::string_view line) { write(Level::debug, line); }
inline void info(std::string_view line) { write(Level::info, line); }
inline void warn(std::string_view line) { write(Level::warn, line); }
inline void error(std::string_view line) { write(Level::error, line); }

}  // namespace velmork::log
