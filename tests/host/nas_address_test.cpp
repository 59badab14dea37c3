// Reading typed addresses: candidates for a NAS address, QuickConnect IDs, and the
// sign-in's fixed answers (refusal sentences, Auth version).
#include <gtest/gtest.h>

#include "nas/address.hpp"
#include "nas/login.hpp"
#include "nas/quickconnect.hpp"

TEST(NasAddress, CandidatesInOrder) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"mynas", {"https://mynas:5001", "https://mynas"}},
      {"  mynas//  ", {"https://mynas:5001", "https://mynas"}},
      {"http://10.0.0.2/", {"http://10.0.0.2:5000", "http://10.0.0.2"}},
      {"https://nas:8443/x", {"https://nas:8443"}},
      {"HTTP://nas", {"HTTP://nas:5001", "HTTP://nas"}},
      {"nas.local/webapi/", {"https://nas.local:5001", "https://nas.local"}},
      {"", {"https://:5001", "https://"}},
  };
  // Streaming `typed` into the failure names the input that broke.
  for (const auto& [typed, expected] : cases) EXPECT_EQ(candidate_addresses(typed), expected) << typed;
}

// An ID can take three forms: a bare name of letters, digits and hyphens, one path segment under
// the domain, or a subdomain of it. IPs, other dotted hosts, ports, underscores, an uppercase
// scheme, an empty path and two path segments all give no ID.
TEST(NasAddress, QuickConnectIdsAndAddresses) {
  // The domain is an argument rather than fixed, so the same reader also serves the loopback
  // domain with a port in the last check.
  const std::string d = "quickconnect.to";
  const std::pair<const char*, const char*> cases[] = {
      {"mynas", "mynas"},
      {"MyNas-2", "MyNas-2"},
      {" mynas/ ", "mynas"},
      {"https://quickconnect.to/mynas", "mynas"},
      {"http://quickconnect.to/mynas/", "mynas"},
      {"mynas.quickconnect.to", "mynas"},
      {"https://mynas.quickconnect.to/", "mynas"},
      {"192.168.1.10", nullptr},
      {"nas.local", nullptr},
      {"mynas:5001", nullptr},
      {"my_nas", nullptr},
      {"HTTPS://mynas", nullptr},
      {"", nullptr},
      {"quickconnect.to/", nullptr},
      {"https://quickconnect.to/a/b", nullptr},
  };
  for (const auto& [typed, id] : cases) {
    const auto got = quickconnect_id(typed, d);
    // A null expectation means no ID; the failure message prints whatever ID was read anyway.
    if (id == nullptr)
      EXPECT_FALSE(got) << typed << " -> " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("<none>"), id) << typed;
  }
  // Another domain (a test's loopback service) is read the same way.
  EXPECT_EQ(quickconnect_id("mynas.localhost:4443", "localhost:4443").value_or(""), "mynas");
}

// Only the exact text "DSM error N" for the listed codes maps to an answer, and 403 and 404 become
// marker words rather than prose. Other codes, 4000 (which starts with 400), and the same text
// inside a longer error give nothing.
TEST(NasSignInRules, RefusalsBecomeSentences) {
  const std::pair<const char*, const char*> cases[] = {
      {"DSM error 400", "Wrong username or password"},
      {"DSM error 403", "OTP_REQUIRED"},
      {"DSM error 404", "OTP_WRONG"},
      {"DSM error 406", "This NAS requires two-step verification. Set it up in DSM first, then sign in here"},
      {"DSM error 409", "The password has expired. Change it in DSM, then sign in here"},
      {"DSM error 4000", nullptr},
      {"DSM error 405", nullptr},
      {"DSM error 119", nullptr},
      {"error sending request for url (https://nas): DSM error 400", nullptr},
  };
  for (const auto& [error, sentence] : cases) {
    const auto got = refusal_sentence(error);
    if (sentence == nullptr)
      EXPECT_FALSE(got) << error;
    else
      EXPECT_EQ(got.value_or(""), sentence) << error;
  }
}

// A whole maxVersion from 0 to 7 passes through, and 9 is capped to 7. A negative, string or
// fractional value, or a missing key at either level, falls back to 6.
TEST(NasSignInRules, AuthVersionIsCappedOrDefaults) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"SYNO.API.Auth":{"path":"entry.cgi","maxVersion":3}})", 3},
      {R"({"SYNO.API.Auth":{"path":"entry.cgi","maxVersion":7}})", 7},
      {R"({"SYNO.API.Auth":{"path":"entry.cgi","maxVersion":9}})", 7},
      {R"({"SYNO.API.Auth":{"path":"entry.cgi","maxVersion":0}})", 0},
      {R"({"SYNO.API.Auth":{"path":"entry.cgi","maxVersion":-1}})", 6},
      {R"({"SYNO.API.Auth":{"path":"entry.cgi","maxVersion":"7"}})", 6},
      {R"({"SYNO.API.Auth":{"path":"entry.cgi","maxVersion":6.5}})", 6},
      {R"({"SYNO.API.Auth":{"path":"entry.cgi"}})", 6},
      {R"({})", 6},
  };
  for (const auto& [table, version] : cases) EXPECT_EQ(auth_version(Json::parse(table)), version) << table;
}
