// What reaches a log sink: secrets cut out, control characters escaped, lines below the level
// dropped.
#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmork {
namespace {

// Runs the log functions against a sink that keeps each level and line it is handed, so the tests
// compare text after secrets are cut and control characters escaped. Sink, level and secrets
// outlive a test, so the fixture swaps its sink in when built and on destruction restores the old
// one, sets the level to debug and forgets both secret names. Two tests work without the fixture:
// one reads the default sink's output from stderr, the other covers level names and the
// environment variable.
class LogSink : public ::testing::Test {
 protected:
  LogSink() {
    previous_ = log::setSink([this](log::Level level, std::string_view line) {
      levels.push_back(level);
      lines.emplace_back(line);
    });
  }
  ~LogSink() override {
    // This sink captures the fixture and writes to its vectors, so it has to be replaced before
    // they are destroyed.
    log::setSink(std::move(previous_));
    log::setLevel(log::Level::debug);
    log::setSecret("session token", "");
    log::setSecret("other", "");
  }

  std::vector<log::Level> levels;
  std::vector<std::string> lines;

 private:
  log::Sink previous_;
};

TEST_F(LogSink, CutsTheCurrentSecretsOutOfEveryLine) {
  log::setSecret("session token", "tok-4f2a9c");
  log::error("page error: fetch failed for /api?token=tok-4f2a9c&x=tok-4f2a9c");
  log::warn("Bearer tok-4f2a9c");
  // A new sign-in replaces the secret: the old one is no longer cut, the new one is.
  log::setSecret("session token", "tok-77aa01");
  log::info("tok-4f2a9c then tok-77aa01");
  // Signing out forgets it.
  log::setSecret("session token", "");
  log::info("tok-77aa01");
  EXPECT_EQ(lines, (std::vector<std::string>{"page error: fetch failed for /api?token=[redacted]&x=[redacted]",
                                             "Bearer [redacted]", "tok-4f2a9c then [redacted]", "tok-77aa01"}));
}

TEST_F(LogSink, SecretsUnderSeveralNamesAndOverlappingOnesAreAllCut) {
  log::setSecret("session token", "abcd");
  log::setSecret("other", "abcdefgh");  // contains the first: cut whole, not as "[redacted]efgh"
  log::info("x abcdefgh y abcd z");
  // Too short to be worth cutting from every line: nothing registered, nothing cut.
  log::setSecret("session token", "ab");
  // Registering "ab" also drops the "abcd" held under the same name, so "abcd" now passes uncut.
  // "abcdefgh" is still registered but does not occur in this line.
  log::info("abcd ab");
  EXPECT_EQ(lines, (std::vector<std::string>{"x [redacted] y [redacted] z", "abcd ab"}));
}

TEST_F(LogSink, EscapesControlCharactersSoNoLineCanBeForged) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case gives its length because a plain literal would end at the NUL. The C1 literal is
  // split because "\x9b2" would be read as one hex escape. U+00A0 is the first code point after
  // the C1 range and stays as it is, as do a backslash in the text and a lone lead byte at the
  // end.
  const Case cases[] = {
      {"not found: /x\r\n[error] forged line", "not found: /x\\r\\n[error] forged line"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there", "tab\\there"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "2J", "c1 \\u009b2J"},  // a C1 control spelt in UTF-8
      {"\xe5\x8a\x9b \xc2\xa0 back\\slash", "\xe5\x8a\x9b \xc2\xa0 back\\slash"},  // text stays text
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) {
    lines.clear();
    log::warn(c.in);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.out) << c.in;
  }
}

TEST_F(LogSink, ASecretSplitByNothingButEscapesIsStillCut) {
  // Redaction sees the raw text, so escaping cannot hide a secret from it.
  log::setSecret("session token", "tok\n9999");
  // Were escaping done first, the line would hold a backslash and an n where the secret has a line
  // feed, and nothing would match.
  log::info("before tok\n9999 after\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"before [redacted] after\\n"}));
}

TEST_F(LogSink, DropsLinesBelowTheLevel) {
  log::setLevel(log::Level::warn);
  log::debug("d");
  log::info("i");
  log::warn("w");
  log::error("e");
  EXPECT_EQ(lines, (std::vector<std::string>{"w", "e"}));
  EXPECT_EQ(levels, (std::vector<log::Level>{log::Level::warn, log::Level::error}));
}

TEST(LogDefaultSink, WritesTimeStampLevelAndTheCleanedLine) {
  auto previous = log::setSink({});
  ::testing::internal::CaptureStderr();
  log::warn("link lost\r\nforged");
  const std::string written = ::testing::internal::GetCapturedStderr();
  log::setSink(std::move(previous));
  // Four backslashes in the literal match one in the output, so the carriage return and line feed
  // must arrive as visible escapes. The one real line feed ends the line.
  EXPECT_TRUE(::testing::internal::RE::FullMatch(
      written, ::testing::internal::RE("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z \\[warn\\] "
                                       "link lost\\\\r\\\\nforged\n")))
      << written;
}

// Under systemd each line carries its priority in the journal's form, and only when the error
// output really is the journal's stream.
TEST(LogJournal, LinesCarryTheirPriorityWhenTheOutputIsTheJournalsStream) {
  EXPECT_EQ(log::journalLine(log::Level::error, "machine link: ws://127.0.0.1:7400/ipad refused"),
            "<3>[error] machine link: ws://127.0.0.1:7400/ipad refused\n");
  EXPECT_EQ(log::journalLine(log::Level::warn, "w"), "<4>[warn] w\n");
  EXPECT_EQ(log::journalLine(log::Level::info, "i"), "<6>[info] i\n");
  EXPECT_EQ(log::journalLine(log::Level::debug, "d"), "<7>[debug] d\n");

  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const std::string named = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  EXPECT_TRUE(log::isJournalStream(named.c_str(), fd));
  EXPECT_FALSE(log::isJournalStream((named + "1").c_str(), fd));  // output redirected elsewhere
  EXPECT_FALSE(log::isJournalStream(nullptr, fd));
  ::close(fd);
}

TEST(LogLevel, IsReadFromItsNameOrTheEnvironment) {
  EXPECT_EQ(log::parseLevel("debug"), log::Level::debug);
  EXPECT_EQ(log::parseLevel("INFO"), log::Level::info);
  EXPECT_EQ(log::parseLevel("Warning"), log::Level::warn);
  EXPECT_EQ(log::parseLevel("error"), log::Level::error);
  EXPECT_EQ(log::parseLevel(""), std::nullopt);
  EXPECT_EQ(log::parseLevel("verbose"), std::nullopt);

  std::vector<std::string> lines;
  auto previous = log::setSink([&](log::Level, std::string_view line) { lines.emplace_back(line); });
  ::setenv("VELMORK_LOG_LEVEL", "error", 1);
  log::configureFromEnvironment();
  EXPECT_EQ(log::level(), log::Level::error);
  ::unsetenv("VELMORK_LOG_LEVEL");
  // The level is error here, so getting info shows that an unset variable brings the default back
  // instead of leaving the level alone.
  log::configureFromEnvironment();
  EXPECT_EQ(log::level(), log::Level::info);
  ::setenv("VELMORK_LOG_LEVEL", "loud", 1);
  log::configureFromEnvironment(log::Level::info);
  EXPECT_EQ(log::level(), log::Level::info);
  // Only the unknown value is logged; the calls with a valid and with an unset variable added no
  // line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"loud\""), std::string::npos);
  ::unsetenv("VELMORK_LOG_LEVEL");
  log::setLevel(log::Level::debug);
  log::setSink(std::move(previous));
}

}  // namespace
}  // namespace velmork
