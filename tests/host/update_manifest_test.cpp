// The release manifest: version order, the address it is asked at, and which package it
// names for this system.
#include <gtest/gtest.h>

#include "storage/paths.hpp"
#include "update/channel.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "util/codec.hpp"
#include "util/json.hpp"

namespace {

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ordered[] = {
      "0.9.9",      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1", "1.0.0",       "1.1.4",         "1.1.10",           "1.2.0",      "2.0.0",        "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " / " << ordered[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata does not count.
  EXPECT_EQ(compare_semver(*parse_semver("1.1.4+build.9"), *parse_semver("1.1.4")), 0);
  // Refused: missing or extra parts, a "v" prefix, leading zeros, empty identifiers, an empty
  // pre-release or build part, spaces, a non-numeric part and a leading sign.
  for (const char* bad : {"", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                          "1.2.3-be ta", "1.2.x", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
  // The update check compares against kAppVersion, so a build whose version does not parse could
  // never compare releases.
  EXPECT_TRUE(parse_semver(std::string(kAppVersion)).has_value()) << "the running version must be a semantic version";
}

// Placeholders are expanded in braces or percent-encoded, in either hex case, and at each
// occurrence. Unknown names and single braces are left as written.
TEST(UpdateEndpoint, PlaceholdersAreReplacedInEitherSpelling) {
  const UpdatePlatform platform{"linux", "x86_64", "deb"};
  const struct {
    const char* endpoint;
    const char* expected;
  } cases[] = {
      {"https://u.example/{{target}}-{{arch}}/{{bundle_type}}/latest.json?from={{current_version}}",
       "https://u.example/linux-x86_64/deb/latest.json?from=1.1.4"},
      {"https://u.example/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v=%7B%7Bcurrent_version%7D%7D",
       "https://u.example/linux/x86_64?v=1.1.4"},
      {"https://u.example/{{arch}}/{{arch}}", "https://u.example/x86_64/x86_64"},
      {"https://u.example/{{unknown}}/{arch}", "https://u.example/{{unknown}}/{arch}"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_endpoint(c.endpoint, "1.1.4", platform), c.expected) << c.endpoint;
}

TEST(UpdateManifest, PicksThePackageForThisSystem) {
  const UpdatePlatform platform{"linux", "x86_64", "deb"};
  // The signature text is not checked here: the tests only require that it comes back decoded,
  // whether the manifest gives it in base64 or as raw text.
  const std::string sig_text = "untrusted comment: signature\nRUQ…\ntrusted comment: t\nQQ==\n";
  const std::string sig = base64_encode(sig_text);
  const auto entry = [&](const std::string& url) { return "{\"url\":\"" + url + "\",\"signature\":\"" + sig + "\"}"; };

  struct Case {
    const char* what;
    std::string manifest;
    const char* url;    // the package chosen; nullptr: no newer release
    const char* error;  // instead of a result
  };
  // Cases with a nullptr url and error expect a success holding no release. The "older version"
  // case has a plain-HTTP url and still gets no error, so the version is compared before any
  // package is picked or its address checked. An entry without a signature counts as no entry at
  // all.
  const Case cases[] = {
      {"platform with the package kind wins over the plain one",
       R"({"version":"1.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":)" +
           entry("https://u.example/plain") + R"(,"linux-x86_64-deb":)" + entry("https://u.example/deb") +
           R"(,"linux-aarch64-deb":)" + entry("https://u.example/arm") + "}}",
       "https://u.example/deb", nullptr},
      {"platform without the package kind",
       R"({"version":"1.2.0","platforms":{"linux-x86_64":)" + entry("https://u.example/plain") + "}}",
       "https://u.example/plain", nullptr},
      {"top-level url and signature", R"({"version":"2.0.0-rc.1",)" + entry("https://u.example/one").substr(1),
       "https://u.example/one", nullptr},
      {"the signature file as it is",
       R"({"version":"1.2.0","url":"https://u.example/raw","signature":)" + Json(sig_text).dump() + "}",
       "https://u.example/raw", nullptr},
      {"same version", R"({"version":"1.1.4","platforms":{}})", nullptr, nullptr},
      {"older version", R"({"version":"1.0.9","url":"http://u.example/old"})", nullptr, nullptr},
      {"same version with build metadata", R"({"version":"1.1.4+2","platforms":{}})", nullptr, nullptr},
      {"no package for this system",
       R"({"version":"1.2.0","platforms":{"linux-aarch64":)" + entry("https://u.example/arm") +
           R"(,"windows-x86_64":)" + entry("https://u.example/win") + "}}",
       nullptr, "There is no update for this system (linux-x86_64)"},
      {"platform entry without a signature",
       R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://u.example/x"}}})", nullptr,
       "There is no update for this system (linux-x86_64)"},
      {"plain HTTP package", R"({"version":"1.2.0",)" + entry("http://u.example/pkg").substr(1), nullptr,
       "The update's address is not HTTPS"},
      {"signature neither base64 nor a signature file",
       R"({"version":"1.2.0","url":"https://u.example/x","signature":"%%%"})", nullptr,
       "The update's signature could not be read"},
      {"not JSON", "<html>maintenance</html>", nullptr, "The update server's answer could not be read"},
      {"JSON but not an object", "[\"1.2.0\"]", nullptr, "The update server's answer could not be read"},
      {"no version", R"({"platforms":{}})", nullptr, "The update server named no valid version"},
      {"version not semantic", R"({"version":"v1.2","platforms":{}})", nullptr,
       "The update server named no valid version"},
      {"version a number", R"({"version":2,"platforms":{}})", nullptr, "The update server named no valid version"},
  };
  for (const auto& c : cases) {
    // The result is an error, an empty optional when the release is not newer than 1.1.4, or the
    // chosen package's url with the decoded signature text.
    const auto result = read_manifest(c.manifest, "1.1.4", platform);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
    if (c.url == nullptr) {
      EXPECT_FALSE(result->has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(result->has_value()) << c.what;
    EXPECT_EQ((*result)->url, c.url) << c.what;
    EXPECT_EQ((*result)->signature, sig_text) << c.what;
  }
}

// What the program we ship is built with: a misconfigured build setting shows here, not on
// a user's machine.
TEST(UpdateChannel, TheReleaseBuildsSettings) {
  // false means not under WebDriver, per the last check. A release channel needs an HTTPS
  // endpoint, a key that parses and no extra authority, so the system's roots decide trust. It
  // also needs pkexec as the installer's first word and the installed program as the one to
  // restart.
  const auto channel = startup_update_channel(false);
  if (!channel) GTEST_SKIP() << "this build was configured without an update channel";
  EXPECT_TRUE(channel->endpoint.starts_with("https://")) << channel->endpoint;
  EXPECT_TRUE(parse_minisign_public_key(channel->public_key).has_value());
  EXPECT_FALSE(channel->trust.has_value());
  ASSERT_FALSE(channel->installer.empty());
  EXPECT_EQ(channel->installer.front(), "/usr/bin/pkexec");
  EXPECT_EQ(channel->restart, "/usr/bin/quillberry");
  // Under WebDriver the program never reaches the release server.
  EXPECT_FALSE(startup_update_channel(true).has_value());
}

}  // namespace
