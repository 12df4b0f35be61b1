#pragma once
// The update check: fetch the manifest from the configured addresses, read it, and say what
// is offered. Runs on an updater task; the HTTP exchange blocks that task only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/http_client.hpp"
#include "core/json.hpp"
#include "update/version.hpp"

namespace velmork::update {

// The updater's HTTP: one request, answered on the calling task. A stop request ends the wait
// with a failure.
class BlockingHttp {
 public:
  virtual ~BlockingHttp() = default;
  virtual HttpOutcome get(HttpRequest request, std::stop_token stop) = 0;
};

// The build's platform: "linux" / "x86_64" here; the key is the two joined by "-".
struct PlatformName {
  std::string target;
  std::string arch;
  std::string key() const { return target + "-" + arch; }
};
PlatformName thisPlatform();

struct UpdateManifest {
  SemanticVersion version;
  std::string versionText;  // as offered, without the leading "v"
  std::string notes;
  std::optional<std::string> pubDate;
  Json platforms;  // object or null
  std::optional<std::string> url;
  std::optional<std::string> signature;
  bool withElevatedTask = false;
};

// What a newer version offers this platform.
struct Release {
  SemanticVersion version;
  std::string versionText;
  std::string notes;
  std::string url;
  std::string signature;
  bool withElevatedTask = false;
};

struct CheckFailure {
  std::string error;
};

// A manifest document, or the reason it is not one (naming the field at fault).
std::variant<UpdateManifest, CheckFailure> readManifest(const Json& document);
// The package address and signature for `platformKey`: the platform entry when the manifest
// has `platforms`, else the top-level fields.
std::variant<Release, CheckFailure> releaseFor(const UpdateManifest& manifest, std::string_view platformKey);

// "{{current_version}}", "{{target}}" and "{{arch}}" filled in.
std::string fillAddress(std::string address, std::string_view currentVersion, const PlatformName& platform);

struct CheckSettings {
  std::vector<std::string> manifestAddresses;
  std::string currentVersion;
  PlatformName platform;
  std::int64_t timeoutMs = 30000;
  // The station installer's record of versions it took back; none of them is offered.
  std::filesystem::path failedVersionsFile{};
};

// The outcome of one check: a newer release, nothing newer (nullopt), or a failure.
using CheckOutcome = std::variant<std::optional<Release>, CheckFailure>;

inline constexpr std::uint64_t maxManifestBytes = 1024 * 1024;
inline constexpr std::string_view noUpdatesText = "No updates available";
inline constexpr std::string_view noManifestText = "Could not fetch a valid release JSON from the remote";

CheckOutcome checkForUpdate(const CheckSettings& settings, BlockingHttp& http, std::stop_token stop = {});

}  // namespace velmork::update
