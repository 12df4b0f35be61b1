/*
 * Drives an error reporter with a loop that is advanced by hand and an HTTP client that answers
 * when told to, so sending, failing and retrying happen at chosen moments. The fixture tests judge
 * it from outside, by the recorded request, parsed line by line, or by the counters for waiting,
 * sent and dropped reports. Two rules run through them: no piece of a secret may reach a request
 * body, and the queue stays bounded while deliveries fail.
 */
#include "cloud/error_reporter.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "cloud/scripted_http_client.hpp"
#include "core/log.hpp"
#include "core/manual_loop.hpp"

namespace velmork {
namespace {

constexpr const char* key = "0123456789abcdef0123456789abcdef";

// Parses one JSON value per line. std::getline drops the line end, so a closing newline adds no
// entry, but a blank line in between would make Json::parse throw.
std::vector<Json> envelopeLines(const std::string& body) {
  std::vector<Json> lines;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST(ErrorReportingAddress, AcceptsOnlyTheProjectAddressForm) {
  auto address = parseErrorReportingAddress(std::string("https://") + key + "@ingest.example/4507");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->envelopeUrl(), "https://ingest.example/api/4507/envelope/");
  // The last path segment moves behind /api/, while the port and the leading path stay in front:
  // /base/12 becomes /base/api/12/envelope/.
  EXPECT_EQ(parseErrorReportingAddress(std::string("https://") + key + "@ingest.example:9000/base/12")->envelopeUrl(),
            "https://ingest.example:9000/base/api/12/envelope/");
  EXPECT_TRUE(parseErrorReportingAddress(std::string("http://") + key + "@127.0.0.1:9/3"));
  for (std::string bad : {std::string("http://") + key + "@ingest.example/1",  // plain http off loopback
                          std::string("https://abc@ingest.example/1"),          // key too short
                          std::string("https://") + key + "@ingest.example/abc",
                          std::string("https://ingest.example/1"), std::string("")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseErrorReportingAddress(bad));
  }
}

class ErrorReporterTest : public ::testing::Test {
 protected:
  // Declaration order matters: the client is built on the loop and the reporter on both, so the
  // reporter is made last and destroyed first. In its options, 3 is how many reports may wait and
  // 30000 the milliseconds until a retry.
  ManualLoop loop;
  ScriptedHttpClient http{loop};
  std::string token = "secret-token-42";
  std::unique_ptr<ErrorReporter> reporter = ErrorReporter::create(
      loop, http, std::string("https://") + key + "@ingest.example/4507",
      ErrorReporterOptions{"velmork@0.3.3", "production", 3, 30000, 10000}, [this] { return token; });
};

TEST_F(ErrorReporterTest, PostsAnEnvelopeForWhatEscapesALoopHandler) {
  ASSERT_TRUE(reporter);
  reporter->attachTo(loop);
  // The exception must not leave runReady: the attached reporter takes it, and the request is with
  // the client before that same call returns.
  loop.post([this] { throw std::runtime_error("bad frame with " + token); });
  loop.runReady();

  ASSERT_EQ(http.sent().size(), 1u);
  const HttpRequest& sent = http.sent()[0].request;
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://ingest.example/api/4507/envelope/");
  bool sawAuth = false;
  for (const auto& [name, value] : sent.headers) {
    if (name == "X-Sentry-Auth") {
      sawAuth = true;
      EXPECT_NE(value.find(std::string("sentry_key=") + key), std::string::npos);
    }
  }
  EXPECT_TRUE(sawAuth);
  ASSERT_TRUE(sent.body);
  EXPECT_EQ(sent.body->find(token), std::string::npos);

  auto lines = envelopeLines(*sent.body);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["trace"]["sample_rate"], "1");
  EXPECT_EQ(lines[1]["type"], "event");
  const Json& event = lines[2];
  EXPECT_EQ(event["event_id"], lines[0]["event_id"]);
  EXPECT_EQ(event["release"], "velmork@0.3.3");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "bad frame with [redacted]");
}

// A report is cut at 8192 bytes; a secret the cut falls into must not lend it its first
// characters. The secrets are the reporter's own (the session token) and those the log knows
// (the browser backend's token): one redaction serves both.
TEST_F(ErrorReporterTest, SecretsAreCutOutBeforeALongTextIsShortened) {
  ASSERT_TRUE(reporter);
  log::setSecret("page token", "page-secret-77");
  struct Case {
    const char* what;
    std::string secret;
  };
  const Case cases[] = {{"session token", token}, {"registered secret", "page-secret-77"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Number of secret characters in front of the cut. With 5 and the session token, 8187 x's are
    // followed by "secre" up to byte 8192; cutting first would leave that stump, which no longer
    // matches the whole secret and would escape redaction.
    for (std::size_t inside : {std::size_t{1}, std::size_t{5}, c.secret.size() - 1}) {
      const std::string message = std::string(8192 - inside, 'x') + c.secret + " and more";
      reporter->report(message);
      loop.runReady();
      ASSERT_FALSE(http.sent().empty());
      const std::string body = *http.sent().back().request.body;
      const std::string value = envelopeLines(body)[2]["exception"]["values"][0]["value"];
      EXPECT_LE(value.size(), 8192u);
      EXPECT_EQ(value.substr(0, 8192 - inside), std::string(8192 - inside, 'x'));
      EXPECT_EQ(value.find(c.secret.substr(0, inside)), std::string::npos) << inside;
      // Frees the reporter for the next round: behind an unanswered request the next report would
      // only be queued, and sent().back() would still show the old body.
      http.answerLatest(HttpOutcome::reply(200, "{}"));
      loop.runReady();
    }
  }
  // Stack texts go the same way, and a cut never splits a character.
  reporter->reportPageError(std::string(8191, 'y') + "\u00e9" + token, std::string(8190, 'z') + token);
  loop.runReady();
  const Json event = envelopeLines(*http.sent().back().request.body)[2];
  const std::string value = event["exception"]["values"][0]["value"];
  // The accented letter takes bytes 8192 and 8193, so the cut would halve it; it is dropped whole
  // and 8191 bytes remain.
  EXPECT_EQ(value, std::string(8191, 'y'));
  const std::string stack = event["exception"]["values"][0]["stacktrace"]["frames"][0]["function"];
  // The token is replaced first, then the 8190 z's leave room for two bytes of "[redacted]".
  EXPECT_EQ(stack, std::string(8190, 'z') + "[r");
  log::setSecret("page token", "");
}

TEST_F(ErrorReporterTest, KeepsOnlyTheNewestReportsWhileTheServiceIsDown) {
  // Report 0 is sent at once, 1 to 3 fill the queue, 4 pushes out 1 and 5 pushes out 2, which
  // leaves 3, 4 and 5.
  for (int i = 0; i < 6; ++i) reporter->report("error " + std::to_string(i));
  // One in flight, three waiting, two dropped.
  EXPECT_EQ(http.pendingCount(), 1u);
  EXPECT_EQ(reporter->queuedCount(), 3u);
  EXPECT_EQ(reporter->droppedCount(), 2u);

  http.answerLatest(HttpOutcome::failed("connection refused"));
  EXPECT_EQ(reporter->queuedCount(), 3u);  // queue full: the failed, oldest one goes
  EXPECT_EQ(reporter->droppedCount(), 3u);
  EXPECT_EQ(http.pendingCount(), 0u);  // nothing more until the retry

  loop.advance(30000);
  ASSERT_EQ(http.pendingCount(), 1u);
  EXPECT_NE(http.sent().back().request.body->find("error 3"), std::string::npos);
  // Each success sends the next waiting report without a turn of the loop, so three answers drain
  // 3, 4 and 5.
  for (int i = 0; i < 3; ++i) http.answerLatest(HttpOutcome::reply(200, "{}"));
  EXPECT_EQ(reporter->sentCount(), 3u);
  EXPECT_EQ(reporter->queuedCount(), 0u);
}

TEST(ErrorReporterOff, AnEmptyAddressTurnsReportingOff) {
  ManualLoop loop;
  ScriptedHttpClient http{loop};
  EXPECT_EQ(ErrorReporter::create(loop, http, "", {}), nullptr);
  // An address that does not parse gives a null pointer, not an exception, so callers have to test
  // the result.
  EXPECT_EQ(ErrorReporter::create(loop, http, "not an address", {}), nullptr);
}

}  // namespace
}  // namespace velmork
