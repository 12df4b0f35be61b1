/*
 * Decides whether a newer release is on offer for this platform. checkForUpdate asks the
 * configured addresses in turn and keeps the first manifest that readManifest accepts; only if its
 * version is newer and not on the failed list does releaseFor pick the package address and
 * signature. Problems travel as CheckFailure values with a text to show, and "nothing newer" is an
 * empty optional, not a failure. The signature is only carried along here, not checked.
 */
#include "update/update_check.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "update/update_spool.hpp"

namespace velmork::update {
namespace {

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A text field that may be absent; a present one of another type is an error.
std::optional<CheckFailure> optionalText(const Json& object, const char* name, std::optional<std::string>& out,
                                         std::string_view where) {
  // An explicit JSON null counts as absent, and `out` then keeps the value it had.
  const Json& value = field(object, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return CheckFailure{"the field `" + std::string(name) + "` of " + std::string(where) + " is not a text"};
  out = value.get<std::string>();
  return std::nullopt;
}

// An absent flag leaves `out` alone, so the caller sets the default before the call.
std::optional<CheckFailure> optionalFlag(const Json& object, bool& out, std::string_view where) {
  const Json& value = field(object, "with_elevated_task");
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean())
    return CheckFailure{"the field `with_elevated_task` of " + std::string(where) + " is not true or false"};
  out = value.get<bool>();
  return std::nullopt;
}

}  // namespace

// Fixed when compiling: a Linux build for x86_64 gives the key "linux-x86_64". Any system other
// than Windows and Apple's counts as linux.
PlatformName thisPlatform() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#else
  const char* arch = "unknown";
#endif
#if defined(_WIN32)
  return {"windows", arch};
#elif defined(__APPLE__)
  return {"darwin", arch};
#else
  return {"linux", arch};
#endif
}

std::variant<UpdateManifest, CheckFailure> readManifest(const Json& document) {
  constexpr std::string_view where = "the release manifest";
  if (!document.is_object()) return CheckFailure{"the release manifest is not a JSON object"};
  UpdateManifest m;
  const Json& version = field(document, "version");
  if (version.is_null()) return CheckFailure{"the release manifest has no field `version`"};
  if (!version.is_string()) return CheckFailure{"the field `version` of the release manifest is not a text"};
  // A view into `document`, which is cut below without changing the manifest itself.
  std::string_view text = version.get_ref<const std::string&>();
  const auto parsed = parseVersion(text);
  if (!parsed) return CheckFailure{"the version \"" + std::string(text) + "\" of the release manifest is not a semantic version"};
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  m.version = *parsed;
  // The text without its "v" is what checkForUpdate compares with the failed versions, so "v1.2.3"
  // in a manifest matches a recorded "1.2.3".
  m.versionText = std::string(text);

  std::optional<std::string> notes;
  if (auto e = optionalText(document, "notes", notes, where)) return *e;
  m.notes = notes.value_or("");
  if (auto e = optionalText(document, "pub_date", m.pubDate, where)) return *e;
  if (m.pubDate && !isRfc3339DateTime(*m.pubDate))
    return CheckFailure{"the pub_date \"" + *m.pubDate + "\" of the release manifest is not an RFC 3339 date-time"};

  const Json& platforms = field(document, "platforms");
  if (!platforms.is_null() && !platforms.is_object())
    return CheckFailure{"the field `platforms` of the release manifest is not an object"};
  // With an object here, even an empty one, top-level `url` and `signature` are not read, and a
  // platform missing from it is reported later by releaseFor.
  m.platforms = platforms;
  if (platforms.is_null()) {
    // Without platforms, the package is named at the top level.
    if (auto e = optionalText(document, "url", m.url, where)) return *e;
    if (auto e = optionalText(document, "signature", m.signature, where)) return *e;
    if (!m.url) return CheckFailure{"the release manifest has no field `url`"};
    if (!m.signature) return CheckFailure{"the release manifest has no field `signature`"};
  }
  if (auto e = optionalFlag(document, m.withElevatedTask, where)) return *e;
  return m;
}

std::variant<Release, CheckFailure> releaseFor(const UpdateManifest& manifest, std::string_view platformKey) {
  Release r{manifest.version, manifest.versionText, manifest.notes, {}, {}, manifest.withElevatedTask};
  if (manifest.platforms.is_object()) {
    const Json& entry = field(manifest.platforms, platformKey);
    if (entry.is_null())
      return CheckFailure{"the platform `" + std::string(platformKey) + "` was not found in the release manifest"};
    if (!entry.is_object())
      return CheckFailure{"the entry of the platform `" + std::string(platformKey) + "` is not an object"};
    const std::string where = "the platform entry `" + std::string(platformKey) + "`";
    std::optional<std::string> url, signature;
    if (auto e = optionalText(entry, "url", url, where)) return *e;
    if (auto e = optionalText(entry, "signature", signature, where)) return *e;
    if (!url) return CheckFailure{where + " has no field `url`"};
    if (!signature) return CheckFailure{where + " has no field `signature`"};
    // A platform entry does not inherit the top-level flag: without a flag of its own it means
    // false, even if the manifest says true.
    r.withElevatedTask = false;
    if (auto e = optionalFlag(entry, r.withElevatedTask, where)) return *e;
    r.url = *url;
    r.signature = *signature;
    return r;
  }
  // readManifest has already ensured both fields; these tests cover a manifest that was put
  // together in another way.
  if (!manifest.url) return CheckFailure{"the release manifest has no field `url`"};
  if (!manifest.signature) return CheckFailure{"the release manifest has no field `signature`"};
  r.url = *manifest.url;
  r.signature = *manifest.signature;
  return r;
}

// With linux and x86_64, "/{{target}}/{{arch}}" becomes "/linux/x86_64". The values are inserted
// as they are, without URL escaping.
std::string fillAddress(std::string address, std::string_view currentVersion, const PlatformName& platform) {
  replaceAll(address, "{{current_version}}", currentVersion);
  replaceAll(address, "{{target}}", platform.target);
  replaceAll(address, "{{arch}}", platform.arch);
  return address;
}

// No answer, a status outside 200 to 299 or an unusable manifest moves on to the next address. A
// body that cannot be parsed, an invalid status or a 204 ends the check at once, even if addresses
// remain.
CheckOutcome checkForUpdate(const CheckSettings& settings, BlockingHttp& http, std::stop_token stop) {
  const auto current = parseVersion(settings.currentVersion);
  if (!current) return CheckFailure{"the current version \"" + settings.currentVersion + "\" is not a semantic version"};

  std::optional<UpdateManifest> manifest;
  std::optional<std::string> remembered;
  for (const std::string& configured : settings.manifestAddresses) {
    HttpRequest request;
    request.method = "GET";
    request.url = fillAddress(configured, settings.currentVersion, settings.platform);
    request.headers = {{"Accept", "application/json"}};
    request.timeoutMs = settings.timeoutMs;
    request.maxBodyBytes = maxManifestBytes;
    // Kept for the log, because the request is moved away in the next step.
    const std::string address = request.url;
    const HttpOutcome outcome = http.get(std::move(request), stop);
    if (!outcome.response) {
      log::warn("update: no answer from the manifest address " + address + ": " + outcome.failure);
      continue;
    }
    const HttpResponse& response = *outcome.response;
    // The body is read before the status is looked at: a body that is not JSON ends the
    // check whatever the status said.
    auto parsed = parseJson(response.body);
    if (!parsed) {
      // Parsed a second time only to learn the reason: the exception carries the parser's message.
      // If this parse succeeds, the text was valid JSON and the refusal is put down to its depth.
      try {
        if (Json::parse(response.body).is_discarded()) return CheckFailure{"the answer is not JSON"};
      } catch (const std::exception& e) {
        return CheckFailure{e.what()};
      }
      return CheckFailure{"the update server's answer nests too deeply"};
    }
    const Json& document = *parsed;
    if (response.status < 100 || response.status > 999)
      return CheckFailure{"the update server answered with the invalid status " + std::to_string(response.status)};
    if (response.status == 204) return CheckFailure{std::string(noUpdatesText)};
    if (response.status < 200 || response.status > 299) continue;
    auto read = readManifest(document);
    if (auto* failure = std::get_if<CheckFailure>(&read)) {
      // Only the last unusable manifest is remembered. Its reason is returned if no later address
      // gives a good one, in place of the general text.
      remembered = failure->error;
      continue;
    }
    manifest = std::move(std::get<UpdateManifest>(read));
    break;
  }
  if (!manifest) return CheckFailure{remembered.value_or(std::string(noManifestText))};
  // Tested before releaseFor, so a manifest that lacks this platform is a failure only when its
  // version is newer.
  if (!newer(manifest->version, *current)) return std::optional<Release>{};
  if (!settings.failedVersionsFile.empty()) {
    const auto failed = readFailedVersions(settings.failedVersionsFile);
    // An exact comparison of texts, not of parsed versions: the recorded line has to be spelled
    // like versionText.
    if (std::find(failed.begin(), failed.end(), manifest->versionText) != failed.end()) {
      log::warn("update: " + manifest->versionText + " failed on this station and was taken back; it is not offered");
      return std::optional<Release>{};
    }
  }
  auto release = releaseFor(*manifest, settings.platform.key());
  if (auto* failure = std::get_if<CheckFailure>(&release)) return *failure;
  return std::optional<Release>{std::move(std::get<Release>(release))};
}

}  // namespace velmork::update
