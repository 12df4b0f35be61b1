#include "cloud/cloud_client.hpp"

#include <algorithm>
#include <cctype>

#include "core/log.hpp"

namespace velmork {
namespace {

std::string upper(std::string text) {
  // toupper needs a value in the range of unsigned char; a negative plain char would be undefined
  // behaviour.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// What the HTTP layer would otherwise refuse by throwing, or send on as a second header line.
bool validHeaderValue(std::string_view value) {
  // The length 3 is given because a plain literal would end at its NUL, which would then not be
  // searched for.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A refusal's message is the service's text, of any length: a log line keeps its beginning, and
// so does a toast, whose bubble shows a sentence or two.
constexpr std::size_t loggedMessageBytes = 600;
constexpr std::size_t toastMessageBytes = 300;

// `text` cut to at most `limit` bytes before a character that begins there, with "…" when cut.
std::string shortened(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

std::string withoutTrailingSlash(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

bool CloudResult::authRefused() const {
  if (status == 401 || status == 403) return true;
  if (!completed || success()) return false;
  const auto code = readNumber(field(body, "code"));
  return code && (*code == 401 || *code == 403);
}

CloudClient::CloudClient(Loop& loop, HttpClient& http, LocalState& state, ToastSink& toasts, std::string serviceRoot,
                         std::int64_t timeoutMs)
    : loop_(loop),
      http_(http),
      state_(state),
      toasts_(toasts),
      base_(withoutTrailingSlash(std::move(serviceRoot)) + std::string(apiPath)),
      timeoutMs_(timeoutMs) {}

CloudClient::~CloudClient() {
  scope_.end();
  for (auto& [key, pending] : pending_) http_.cancel(pending.http);
}

void CloudClient::request(const CloudCall& call, CloudDone done, CloudCallOptions options) {
  loop_.checkSequence("the cloud client");
  const std::uint64_t key = nextKey_++;
  Pending pending;
  pending.done = std::move(done);
  pending.line = upper(call.method) + " " + call.url;
  pending.token = options.token ? std::move(*options.token) : state_.getToken();
  pending.quiet = options.quiet;
  std::string token = pending.token;
  auto [slot, inserted] = pending_.emplace(key, std::move(pending));
  (void)inserted;
  slot->second.timer = scope_.timeout(timeoutMs_, [this, key] { finish(key, nullptr); });

  if (token.size() > maxTokenBytes) return failSoon(key, "the stored session token is too long to send");
  if (!validHeaderValue(token)) return failSoon(key, "the stored session token has control characters");

  try {
    HttpRequest http;
    http.method = upper(call.method);
    http.url = base_ + call.url;
    http.headers = {{"Content-Type", "application/json"}, {std::string(tokenHeader), std::move(token)}};
    if (call.data) http.body = toText(*call.data);
    // The client's own deadline is a little later, so the loop's time-out above decides.
    http.timeoutMs = timeoutMs_ + 1000;
    const HttpRequestId id =
        http_.send(std::move(http), scope_.guard([this, key](const HttpOutcome& outcome) {
          // Completion goes through the loop so that a throwing caller is caught at its boundary.
          scope_.post([this, key, outcome] { finish(key, &outcome); });
        }));
    if (auto found = pending_.find(key); found != pending_.end()) found->second.http = id;
  } catch (const std::exception& e) {
    failSoon(key, std::string("the request could not be sent: ") + e.what());
  } catch (...) {
    failSoon(key, "the request could not be sent");
  }
}

void CloudClient::failSoon(std::uint64_t key, std::string reason) {
  scope_.post([this, key, outcome = HttpOutcome::failed(std::move(reason))] { finish(key, &outcome); });
}

void CloudClient::finish(std::uint64_t key, const HttpOutcome* outcome) {
  auto found = pending_.find(key);
  if (found == pending_.end()) return;
  Pending pending = std::move(found->second);
  pending_.erase(found);
  scope_.cancel(pending.timer);

  CloudResult result;
  if (outcome && outcome->response) {
    result.status = outcome->response->status;
    result.retryAfter = outcome->response->header("Retry-After").value_or("");
  }
  if (!outcome) {
    http_.cancel(pending.http);
    result.failure = "no reply within " + std::to_string(timeoutMs_) + " ms";
  } else if (!outcome->response) {
    result.failure = outcome->failure;
  } else if (outcome->response->status != 200) {
    result.failure = "status " + std::to_string(outcome->response->status);
  } else if (auto body = parseJson(outcome->response->body)) {
    result.completed = true;
    result.body = std::move(*body);
  } else {
    result.failure = "reply body is not JSON";
  }

  if (!result.completed) {
    log::warn("cloud: " + pending.line + " at " + base_ + " failed: " + result.failure);
  } else if (!result.success()) {
    const Json& msg = field(result.body, "msg");
    const std::string text = msg.is_null() ? "" : valueText(msg);
    // Redacted before it is cut, so that no cut lets the beginning of a secret through.
    log::info("cloud: " + pending.line + " refused: " + shortened(log::redact(text), loggedMessageBytes));
    // A refusal that says nothing gets no toast: an empty bubble tells the member nothing.
    const bool saysSomething = text.find_first_not_of(" \t\r\n") != std::string::npos;
    if (saysSomething && !pending.quiet && pending.token == state_.getToken()) {
      toasts_.showToast(shortened(text, toastMessageBytes));
    }
  }
  if (pending.done) pending.done(result);
}

}  // namespace velmork
