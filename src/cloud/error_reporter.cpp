/*
 * Turns error texts into envelopes and posts them one at a time. A report is scrubbed, wrapped in
 * JSON and appended to `queue_`; pump() moves the oldest envelope to `inFlight_`, and onSent()
 * counts it as sent, drops it, or puts it back and starts the retry timer. A send starts only when
 * nothing is in flight and that timer is idle. The callbacks given to the loop and the HTTP client
 * are guarded by `scope_`, which the destructor ends before it cancels a pending request.
 */
#include "cloud/error_reporter.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "cloud/url.hpp"
#include "core/log.hpp"

namespace velmork {
namespace {

constexpr std::size_t maxMessageLength = 8192;
constexpr std::string_view clientName = "velmork.errors";

// Unlike std::all_of, this fails an empty text, which is how a missing project id is refused.
// Going through unsigned char keeps bytes above 127 from reaching the <cctype> tests as negative
// values.
bool allOf(std::string_view text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [test](unsigned char c) { return test(c) != 0; });
}

// The result is UTC with milliseconds: 1500 gives "1970-01-01T00:00:01.500Z".
std::string rfc3339(std::int64_t wallMs) {
  const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(wallMs % 1000));
  return text;
}

}  // namespace

std::optional<ErrorReportingAddress> parseErrorReportingAddress(std::string_view text) {
  auto url = parseUrl(text);
  if (!url) return std::nullopt;
  if (!url->secure() && !isLoopbackHost(url->host)) return std::nullopt;
  // A legacy "key:secret" user part: only the public key is ever used.
  const std::string key = url->userInfo.substr(0, url->userInfo.find(':'));
  if (key.size() != 32 || !allOf(key, [](int c) { return std::isxdigit(c); })) return std::nullopt;
  std::string path = url->target.substr(0, url->target.find('?'));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With the query and trailing slashes gone, the last segment is the project id and the rest the
  // prefix: "/a/7/" gives "7" and "/a", "/7" gives an empty prefix, and "/" leaves no id and is
  // refused below.
  const auto slash = path.rfind('/');
  std::string projectId = path.substr(slash + 1);
  if (!allOf(projectId, [](int c) { return std::isdigit(c); })) return std::nullopt;

  ErrorReportingAddress address;
  address.text = std::string(text);
  address.publicKey = key;
  address.projectId = projectId;
  // The parsed host has no IPv6 brackets; without putting them back, its colons would run into the
  // port.
  const std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
  const bool defaultPort = url->port == (url->secure() ? "443" : "80");
  address.origin = url->scheme + "://" + host + (defaultPort ? "" : ":" + url->port);
  address.pathPrefix = path.substr(0, slash);
  return address;
}

ErrorReporter::ErrorReporter(Loop& loop, HttpClient& http, ErrorReportingAddress address, ErrorReporterOptions options,
                             SecretSource secrets)
    : loop_(loop),
      http_(http),
      address_(std::move(address)),
      options_(std::move(options)),
      secrets_(std::move(secrets)),
      random_(std::random_device{}()) {
  // Drawn here and not in the initializer list: `traceId_` is declared before `random_`, so the
  // generator would not exist yet.
  traceId_ = randomHex(32);
}

ErrorReporter::~ErrorReporter() {
  scope_.end();
  if (inFlight_) http_.cancel(inFlightId_);
}

std::unique_ptr<ErrorReporter> ErrorReporter::create(Loop& loop, HttpClient& http, std::string_view address,
                                                     ErrorReporterOptions options, SecretSource secrets) {
  if (address.empty()) {
    log::info("error reporting is off");
    return nullptr;
  }
  auto parsed = parseErrorReportingAddress(address);
  if (!parsed) {
    log::warn("error reporting is off: the project address is not of the form https://<key>@<host>/<project id>");
    return nullptr;
  }
  return std::make_unique<ErrorReporter>(loop, http, std::move(*parsed), std::move(options), std::move(secrets));
}

void ErrorReporter::attachTo(Loop& loop) {
  loop.setErrorSink(scope_.guard([this](std::string_view what) { report(what); }));
}

void ErrorReporter::report(std::string_view what) { enqueue("ConsoleError", what, {}); }

void ErrorReporter::reportPageError(std::string_view message, std::string_view stack) {
  enqueue("PageError", message, stack);
}

std::string ErrorReporter::randomHex(std::size_t digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  while (text.size() < digits) {
    // One draw yields 16 hex digits, lowest four bits first, so a 32-digit id takes two draws and
    // a 16-digit one a single draw.
    std::uint64_t bits = random_();
    for (int i = 0; i < 16 && text.size() < digits; ++i, bits >>= 4) text += hex[bits & 0xF];
  }
  return text;
}

std::string ErrorReporter::scrub(std::string_view text) const {
  // Redacted first, cut after: a cut through a secret would send its first characters.
  std::string clean = secrets_ ? log::redact(text, {secrets_()}) : log::redact(text);
  if (clean.size() > maxMessageLength) {
    // If a three-byte character starts at byte 8191, byte 8192 is a continuation byte, so the cut
    // steps back to 8191 and the whole character is left out.
    std::size_t end = maxMessageLength;
    // Not inside a UTF-8 sequence: back to the first byte of the character the cut falls in.
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
    clean.resize(end);
  }
  return clean;
}

void ErrorReporter::enqueue(std::string_view type, std::string_view message, std::string_view stack) {
  const std::string eventId = randomHex(32);
  const std::int64_t wallMs = loop_.wallNow();

  Json exception = {{"type", std::string(type)},
                    {"value", scrub(message)},
                    {"mechanism", {{"type", type == "PageError" ? "page" : "loop"}, {"handled", false}}}};
  // The stack text is not parsed: it travels whole, after scrubbing, as the function name of a
  // single frame.
  if (!stack.empty()) exception["stacktrace"] = {{"frames", Json::array({{{"function", scrub(stack)}}})}};

  Json event = {{"event_id", eventId},
                {"timestamp", static_cast<double>(wallMs) / 1000.0},
                {"platform", "native"},
                {"level", "error"},
                {"logger", "velmork.console"},
                {"release", options_.release},
                {"environment", options_.environment},
                {"exception", {{"values", Json::array({exception})}}},
                {"contexts", {{"trace", {{"trace_id", traceId_}, {"span_id", randomHex(16)}, {"op", "console"}}}}},
                {"sdk", {{"name", clientName}, {"version", options_.release}}}};
  Json header = {{"event_id", eventId},
                 {"sent_at", rfc3339(wallMs)},
                 {"dsn", address_.text},
                 {"trace",
                  {{"trace_id", traceId_},
                   {"public_key", address_.publicKey},
                   {"release", options_.release},
                   {"environment", options_.environment},
                   {"sample_rate", "1"}}}};
  // Serialized ahead of the item header, whose `length` is the byte count of exactly this text,
  // without the newline that follows it.
  const std::string payload = toText(event);
  Json itemHeader = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};

  queue_.push_back(toText(header) + "\n" + toText(itemHeader) + "\n" + payload + "\n");
  // The new envelope is already at the back, so the limit removes the oldest: with 20 allowed, a
  // 21st pushes out the first. The one in flight is not counted.
  while (queue_.size() > options_.maxQueued) {
    queue_.pop_front();
    ++dropped_;
  }
  pump();
}

void ErrorReporter::pump() {
  if (inFlight_ || retryTimer_.isRunning() || queue_.empty()) return;
  inFlight_ = std::move(queue_.front());
  queue_.pop_front();

  HttpRequest request;
  request.method = "POST";
  request.url = address_.envelopeUrl();
  request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                     {"X-Sentry-Auth", "Sentry sentry_version=7, sentry_key=" + address_.publicKey +
                                           ", sentry_client=" + std::string(clientName) + "/" + options_.release}};
  // A copy, because onSent() may have to put the envelope back in the queue.
  request.body = *inFlight_;
  request.timeoutMs = options_.sendTimeoutMs;
  inFlightId_ = http_.send(std::move(request), scope_.guard([this](const HttpOutcome& outcome) { onSent(outcome); }));
}

void ErrorReporter::onSent(const HttpOutcome& outcome) {
  // `inFlight_` has to be empty before the pump() calls below, which would otherwise return at
  // once and leave the queue standing.
  std::string envelope = std::move(*inFlight_);
  inFlight_.reset();
  const int status = outcome.response ? outcome.response->status : 0;
  if (status >= 200 && status < 300) {
    ++sent_;
    pump();
    return;
  }
  // 429 asks for a later attempt, so it takes the retry path below, as do 5xx answers and status
  // 0, which stands for no response.
  if (status >= 400 && status < 500 && status != 429) {
    // The service will never take this one: sending it again would only repeat the refusal.
    log::warn("error reporting: event refused by " + address_.origin + " with status " + std::to_string(status));
    ++dropped_;
    pump();
    return;
  }
  log::info("error reporting: " + address_.origin + " unreachable (" +
            (outcome.response ? "status " + std::to_string(status) : outcome.failure) + "); keeping reports");
  // It is older than what waits, so it goes back to the front. If the queue filled up in the
  // meantime it is dropped, as the oldest report would be in enqueue().
  if (queue_.size() < options_.maxQueued) queue_.push_front(std::move(envelope));
  else ++dropped_;
  // While this timer runs pump() returns early, so new reports gather in the queue instead of
  // setting off a send apiece.
  retryTimer_.start(options_.retryDelayMs, [this] { pump(); });
}

}  // namespace velmork
