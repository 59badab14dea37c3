#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/codec.hpp"
#include "util/session.hpp"

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string encoded = base64_encode(bytes);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
  EXPECT_EQ(base64_encode(std::string_view("\xff\xfe", 2)), "//4=");
}

TEST(Base64, RefusesAnythingButCanonicalStandardBase64) {
  for (const char* bad : {"A", "AB=", "A===", "AB=C", "====", "AA==AA==", "AB-_", "AB\nC", "AB C", "AB==",
                          "AAB=", "Zg==Zg=="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  // "AB==" and "AAB=" leave non-zero bits in the padding: another encoder's output, not ours.
  EXPECT_TRUE(base64_decode("AA=="));
  EXPECT_TRUE(base64_decode("AAA="));
  EXPECT_TRUE(base64_decode(""));
}

TEST(Hex, DecodesEitherCaseAndRefusesJunk) {
  auto v = hex_decode("00fFa5");
  ASSERT_TRUE(v);
  EXPECT_EQ(hex_lower(std::span(*v)), "00ffa5");
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(Md5, MatchesKnownDigests) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(SessionTicket, OnlyEverRisesUnderConcurrency) {
  Session session;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 10000; ++i) session.raise_ticket((i * 8 + t) % 50000);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(session.latest_ticket(), 49999u);
  session.raise_ticket(3);
  EXPECT_EQ(session.latest_ticket(), 49999u);
}

TEST(SessionTicket, AnOlderSignInCannotInstallItsConnection) {
  Session session;
  session.raise_ticket(5);
  auto newer = std::shared_ptr<NasConnection>(reinterpret_cast<NasConnection*>(new int(5)),
                                              [](NasConnection* p) { delete reinterpret_cast<int*>(p); });
  EXPECT_FALSE(session.install_connection_if_newest(4, newer));
  EXPECT_EQ(session.connection(), nullptr);
  EXPECT_TRUE(session.install_connection_if_newest(5, newer));
  EXPECT_EQ(session.connection(), newer);
}
