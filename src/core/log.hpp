#pragma once
// Diagnostic output of the console. Lines go to the error output by default, each with its time
// stamp and level; tests may install their own sink to look at what was logged.
//
// Every line is cleaned before any sink sees it: registered secrets (the session token, the
// browser backend's token) are cut out, and control characters are written as escapes, so a
// peer's text can neither forge a log line nor put a NUL or a terminal sequence into the log.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmork::log {

enum class Level { debug, info, warn, error };

using Sink = std::function<void(Level, std::string_view line)>;

// Replaces the sink; an empty function restores the default (stderr). Returns the old one.
Sink setSink(Sink sink);

// Lines below `level` are dropped before any sink sees them. Everything is written until a
// program sets otherwise (see `configureFromEnvironment`).
void setLevel(Level level);
Level level();
// "debug", "info", "warn" (or "warning"), "error", in any case; nothing for other texts.
[[nodiscard]] std::optional<Level> parseLevel(std::string_view text);
// Applies VELMORK_LOG_LEVEL, `fallback` when it is unset; a value that is no level is named in a
// warning and the fallback applies.
void configureFromEnvironment(Level fallback = Level::info);

// Registers a secret under `name`, replacing what was registered under that name before; an
// empty value forgets it. Texts shorter than `minimumSecretLength` are not secrets worth cutting
// out of every line (each log line would lose its every "1").
void setSecret(std::string_view name, std::string_view value);
inline constexpr std::size_t minimumSecretLength = 4;
inline constexpr std::string_view redacted = "[redacted]";

// `text` with every registered secret and every one of `more` (texts shorter than
// `minimumSecretLength` are not secrets) replaced by `redacted`, longest first so that a secret
// holding another is cut whole. The one redaction for log lines and error reports: a text that
// must be shortened is redacted first and cut after, so no cut can split a secret and let its
// beginning through.
std::string redact(std::string_view text, std::initializer_list<std::string_view> more = {});

// What a sink receives for `line`: secrets cut out, control characters escaped.
std::string clean(std::string_view line);

// Under a service manager whose journal reads the error output (JOURNAL_STREAM names that
// stream's device:inode), lines go out as "<4>[warn] text": the journal stamps them and keeps
// the priority. `isJournalStream` says whether `fd` is the stream named; `journalLine` is the
// form of one line.
bool isJournalStream(const char* journalStream, int fd);
std::string journalLine(Level level, std::string_view text);

void write(Level level, std::string_view line);
inline void debug(std::string_view line) { write(Level::debug, line); }
inline void info(std::string_view line) { write(Level::info, line); }
inline void warn(std::string_view line) { write(Level::warn, line); }
inline void error(std::string_view line) { write(Level::error, line); }

}  // namespace velmork::log
