// Versions, dates, manifests and the status rules of the update check.
#include <gtest/gtest.h>

#include "scripted_http.hpp"
#include "update/update_check.hpp"
#include "update/version.hpp"

namespace velmork::update {
namespace {

using testing::ScriptedHttp;

// Neighbours are compared in both directions. The list covers the less obvious rules: a number
// ranks below a word (alpha.1 before alpha.beta), numbers compare by value (beta.2 before beta.11,
// 0.3.4 before 0.3.10), and a pre-release ranks below its release.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each version ranks strictly below the next one.
  const std::vector<std::string> ascending = {
      "0.3.3-alpha", "0.3.3-alpha.1", "0.3.3-alpha.beta", "0.3.3-beta", "0.3.3-beta.2", "0.3.3-beta.11",
      "0.3.3-rc.1",  "0.3.3",         "0.3.4",            "0.3.10",     "0.10.0",       "1.0.0"};
  // Written as i + 1 < size() because size() - 1 would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = parseVersion(ascending[i]);
    const auto higher = parseVersion(ascending[i + 1]);
    // Stops the test before the dereferences below if either text did not parse.
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_TRUE(newer(*higher, *lower)) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_FALSE(newer(*lower, *higher)) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata and leading "v"s do not count.
  EXPECT_EQ(compare(*parseVersion("v0.3.4+build.7"), *parseVersion("0.3.4")), std::strong_ordering::equal);
  EXPECT_EQ(compare(*parseVersion("vv1.2.3"), *parseVersion("1.2.3")), std::strong_ordering::equal);
}

TEST(SemanticVersion, RefusesWhatIsNotOne) {
  // Covers missing or extra parts, leading zeros in the core and in a numeric pre-release part
  // ("1.2.3-01"), empty parts after "-", "+" or between dots, an underscore, and a leading space
  // or sign. Nothing is trimmed or repaired.
  for (const char* text : {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3-a_b", " 1.2.3", "-1.2.3"})
    EXPECT_FALSE(parseVersion(text)) << '"' << text << '"';
}

TEST(Rfc3339, AcceptsDateTimesOnly) {
  // The pairs mark the borders: 29 February exists in 2024 but not in 2025, second 60 is allowed
  // but hour 24 is not, and a space may replace the "T". Seconds and an offset are required, the
  // offset needs its colon, and a decimal point needs digits after it.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"2026-12-01T08:30:00Z", true},     {"2026-12-01T08:30:00.123+08:00", true},
      {"2026-12-01 08:30:00-05:00", true}, {"2024-02-29T00:00:00Z", true},
      {"2016-12-31T23:59:60Z", true},      {"2026-12-01", false},
      {"2026-12-01T08:30Z", false},        {"2025-02-29T00:00:00Z", false},
      {"2026-13-01T00:00:00Z", false},     {"2026-12-01T24:00:00Z", false},
      {"2026-12-01T08:30:00", false},      {"2026-12-01T08:30:00+0800", false},
      {"2026-12-01T08:30:00.Z", false},    {"yesterday", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isRfc3339DateTime(text), valid) << text;
}

// Starts from a manifest with version, notes and date but no package, then lays the given fields
// over it. A null value removes a field, as {"version", nullptr} does below, so this helper cannot
// produce a field that is present and null.
Json manifestWith(Json fields) {
  Json m = {{"version", "v0.3.4"}, {"notes", "Faster charts"}, {"pub_date", "2026-12-01T08:30:00Z"}};
  for (auto& [k, v] : fields.items()) {
    if (v.is_null()) m.erase(k);
    else m[k] = v;
  }
  return m;
}

const PlatformName linuxX64{"linux", "x86_64"};

TEST(Manifest, ValidationAndPlatformChoice) {
  const Json entry = {{"url", "https://files.example/linux.zip"}, {"signature", "c2ln"}};
  // expectUrlOrError holds the package address when ok is true and the whole error text otherwise.
  struct Case {
    const char* what;
    Json manifest;
    std::string expectUrlOrError;
    bool ok;
  };
  // The "platform missing" case has a usable top-level url and signature and must still fail: once
  // a manifest has `platforms`, the top level is no fallback. The two packages without a signature
  // differ only in where the field is missing, and the error text has to say which.
  const std::vector<Case> cases = {
      {"platform entry", manifestWith({{"platforms", {{"linux-x86_64", entry}}}}), "https://files.example/linux.zip", true},
      {"top-level fallback", manifestWith({{"url", "https://files.example/top.zip"}, {"signature", "c2ln"}}),
       "https://files.example/top.zip", true},
      {"platform missing", manifestWith({{"platforms", {{"windows-x86_64", entry}}}, {"url", "u"}, {"signature", "s"}}),
       "the platform `linux-x86_64` was not found in the release manifest", false},
      {"no url", manifestWith({{"signature", "c2ln"}}), "the release manifest has no field `url`", false},
      {"no signature", manifestWith({{"url", "u"}}), "the release manifest has no field `signature`", false},
      {"entry without signature", manifestWith({{"platforms", {{"linux-x86_64", {{"url", "u"}}}}}}),
       "the platform entry `linux-x86_64` has no field `signature`", false},
      {"no version", manifestWith({{"version", nullptr}, {"url", "u"}, {"signature", "s"}}),
       "the release manifest has no field `version`", false},
      {"bad version", manifestWith({{"version", "0.3"}, {"url", "u"}, {"signature", "s"}}),
       "the version \"0.3\" of the release manifest is not a semantic version", false},
      {"bad pub_date", manifestWith({{"pub_date", "1 Dec 2026"}, {"url", "u"}, {"signature", "s"}}),
       "the pub_date \"1 Dec 2026\" of the release manifest is not an RFC 3339 date-time", false},
      {"not an object", Json::array(), "the release manifest is not a JSON object", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading has two stages that can each fail: readManifest checks the document, then releaseFor
    // picks the package for the platform. Either error ends up in result, so one comparison covers
    // both. The pointers from get_if point into read and release, which have to outlive them.
    auto read = readManifest(c.manifest);
    std::string result;
    bool ok = false;
    if (auto* m = std::get_if<UpdateManifest>(&read)) {
      auto release = releaseFor(*m, linuxX64.key());
      if (auto* r = std::get_if<Release>(&release)) {
        result = r->url;
        ok = true;
        // The manifest says "v0.3.4", so this also checks that the leading "v" is dropped. It can
        // stand inside the loop because the cases that succeed keep the default version and notes.
        EXPECT_EQ(r->versionText, "0.3.4");
        EXPECT_EQ(r->notes, "Faster charts");
      } else {
        result = std::get<CheckFailure>(release).error;
      }
    } else {
      result = std::get<CheckFailure>(read).error;
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(result, c.expectUrlOrError);
  }
}

TEST(Manifest, ElevatedTaskFlagComesFromWhereThePackageIs) {
  // The flag is at the top level but the package comes from the platform entry, so the flag must
  // not carry over. In the second manifest both are at the top level and it counts. A wrong
  // alternative makes std::get throw, which fails the test.
  auto read = readManifest(manifestWith({{"with_elevated_task", true},
                                         {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}}));
  EXPECT_FALSE(std::get<Release>(releaseFor(std::get<UpdateManifest>(read), "linux-x86_64")).withElevatedTask);
  read = readManifest(manifestWith({{"with_elevated_task", true}, {"url", "u"}, {"signature", "s"}}));
  EXPECT_TRUE(std::get<Release>(releaseFor(std::get<UpdateManifest>(read), "linux-x86_64")).withElevatedTask);
}

TEST(UpdateCheck, FillsThePlaceholdersAndAsksForJson) {
  ScriptedHttp http;
  const std::string filled = "https://files.example/app/linux/x86_64/0.3.3/update.json";
  // ScriptedHttp matches whole addresses only. A placeholder filled wrongly would find no answer
  // and come back as a refused connection.
  http.answers[filled] = HttpOutcome::reply(200, toText(manifestWith({{"version", "0.3.3"}, {"url", "u"}, {"signature", "s"}})));
  CheckSettings settings{{"https://files.example/app/{{target}}/{{arch}}/{{current_version}}/update.json"}, "0.3.3",
                         linuxX64};
  auto outcome = checkForUpdate(settings, http);
  // A check that worked but found nothing newer is an empty optional, which is different from a
  // CheckFailure.
  ASSERT_TRUE(std::holds_alternative<std::optional<Release>>(outcome));
  EXPECT_FALSE(std::get<std::optional<Release>>(outcome));  // same version: nothing offered
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].url, filled);
  EXPECT_EQ(http.requests[0].method, "GET");
  EXPECT_EQ(testing::header(http.requests[0], "Accept"), "application/json");
}

// The answers of two manifest addresses and what the check makes of them.
TEST(UpdateCheck, StatusAndBodyRules) {
  // Three bodies that all parse as JSON: one newer release that can be offered, one with a bad
  // date, and one that is valid but ranks below the installed 0.3.3.
  const std::string good = toText(manifestWith({{"url", "https://files.example/p.zip"}, {"signature", "s"}}));
  const std::string invalid = toText(manifestWith({{"pub_date", "soon"}, {"url", "u"}, {"signature", "s"}}));
  const std::string older = toText(manifestWith({{"version", "0.3.3-beta.1"}, {"url", "u"}, {"signature", "s"}}));
  const std::optional<HttpOutcome> none;
  // An address without an answer is left out of the table, so asking it would fail as a refused
  // connection. The request count tells whether the check went on to the second address.
  struct Case {
    const char* what;
    std::optional<HttpOutcome> first, second;
    std::string expect;  // "offer", "nothing", or the error text (a prefix for parse errors)
    std::size_t requests;
  };
  // A 204, a 200 that is not JSON and a status outside the range end the check at once. A 500, a
  // failed connection or an invalid manifest move it on to the next address. In the 404 case the
  // error of the first manifest survives, since it says more than the general "Could not fetch"
  // text.
  const std::vector<Case> cases = {
      {"200 valid", HttpOutcome::reply(200, good), none, "offer", 1},
      {"older pre-release", HttpOutcome::reply(200, older), none, "nothing", 1},
      {"204 with JSON body", HttpOutcome::reply(204, "{}"), HttpOutcome::reply(200, good), "No updates available", 1},
      {"204 with empty body", HttpOutcome::reply(204, ""), HttpOutcome::reply(200, good), "[json.exception.parse_error", 1},
      {"200 not JSON", HttpOutcome::reply(200, "<html>"), HttpOutcome::reply(200, good), "[json.exception.parse_error", 1},
      {"500 JSON, then valid", HttpOutcome::reply(500, "{\"error\":1}"), HttpOutcome::reply(200, good), "offer", 2},
      {"no answer, then valid", HttpOutcome::failed("connect: refused"), HttpOutcome::reply(200, good), "offer", 2},
      {"invalid, then valid", HttpOutcome::reply(200, invalid), HttpOutcome::reply(200, good), "offer", 2},
      {"invalid, then 404", HttpOutcome::reply(200, invalid), HttpOutcome::reply(404, "{}"),
       "the pub_date \"soon\" of the release manifest is not an RFC 3339 date-time", 2},
      {"no answers at all", HttpOutcome::failed("timed out"), HttpOutcome::failed("timed out"),
       "Could not fetch a valid release JSON from the remote", 2},
      {"status out of range", HttpOutcome::reply(1000, "{}"), HttpOutcome::reply(200, good),
       "the update server answered with the invalid status 1000", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHttp http;
    if (c.first) http.answers["http://127.0.0.1:1/a.json"] = *c.first;
    if (c.second) http.answers["http://127.0.0.1:1/b.json"] = *c.second;
    // The order matters: a.json is asked first. Most cases that must stop there have a good
    // b.json, so going on by mistake would turn the result into an offer.
    CheckSettings settings{{"http://127.0.0.1:1/a.json", "http://127.0.0.1:1/b.json"}, "0.3.3", linuxX64};
    auto outcome = checkForUpdate(settings, http);
    if (auto* failure = std::get_if<CheckFailure>(&outcome)) {
      // Only the beginning is compared, because the JSON library adds position details after
      // "[json.exception.parse_error".
      EXPECT_EQ(failure->error.substr(0, c.expect.size()), c.expect);
    } else {
      const auto& release = std::get<std::optional<Release>>(outcome);
      EXPECT_EQ(release ? "offer" : "nothing", c.expect);
      if (release) {
        EXPECT_EQ(release->url, "https://files.example/p.zip");
      }
    }
    EXPECT_EQ(http.requests.size(), c.requests);
  }
}

}  // namespace
}  // namespace velmork::update
