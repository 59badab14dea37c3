#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "util/codec.hpp"
#include "util/json.hpp"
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
  for (const char* bad :
       {"A", "AB=", "A===", "AB=C", "====", "AA==AA==", "AB-_", "AB\nC", "AB C", "AB==", "AAB=", "Zg==Zg=="}) {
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

namespace {

// The value with every number's kind spelled out: 5 as unsigned and 5 as signed print alike.
std::string typed(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, item] : v.items()) out += Json(key).dump() + ":" + typed(item) + ",";
      return out + "}";
    }
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& item : v) out += typed(item) + ",";
      return out + "]";
    }
    case Json::value_t::number_integer:
      return "i" + v.dump();
    case Json::value_t::number_unsigned:
      return "u" + v.dump();
    case Json::value_t::number_float:
      return "f" + v.dump();
    case Json::value_t::discarded:
      return "discarded";
    case Json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      return text.size() > 64 ? "<" + std::to_string(text.size()) + " bytes>" : v.dump();
    }
    default:
      return v.dump();
  }
}

}  // namespace

// Long texts take the fast reader; whatever it gives must be exactly what nlohmann gives,
// including key order, repeated keys, number kinds and every refusal, for every text whose
// strings are well-formed (the mended ones follow below). (One known difference:
// "-0" is a signed zero in nlohmann and an unsigned one here; both print and compare as 0.)
TEST(ParseJson, LongTextsReadExactlyAsNlohmannReadsThem) {
  const std::string filler = std::string(70'000, 'x');
  const std::vector<std::string> cases = {
      R"({"b":1,"a":2,"c":{"z":[],"y":{}}})",
      R"({"a":1,"b":2,"a":3})",
      "0",
      "-1",
      "1.5",
      "1e2",
      "0.1",
      "-0.0",
      "1E400",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      R"("\u00e9\ud83d\ude00\n\"\\/\t")",
      R"("a\u0000b")",
      "\"caf\xc3\xa9\"",
      "\"\x01\"",
      "true",
      "false",
      "null",
      "01",
      "1.",
      ".5",
      "+1",
      "[1,]",
      R"({"a":1,})",
      "{} x",
      "",
      "  ",
      "[",
      "nul",
      R"("\x")",
      std::string(500, '[') + std::string(500, ']'),
  };
  for (const std::string& c : cases) {
    const std::string text = "[" + c + ", \"" + filler + "\"]";
    EXPECT_EQ(typed(parse_json(text)), typed(Json::parse(text, nullptr, false))) << c;
    EXPECT_EQ(typed(parse_json(c)), typed(Json::parse(c, nullptr, false))) << c;
  }
  const std::string call = R"({"cmd":"attach","args":{"files":[{"name":"a.bin","data":")" + filler + R"("}]}})";
  EXPECT_EQ(parse_json(call)["args"]["files"][0]["data"].get_ref<const std::string&>().size(), filler.size());
}

// Text is read leniently, grammar strictly, on both readers: one title cut inside an emoji
// or one stray byte must not cost a whole note list.
TEST(ParseJson, MendsBrokenTextInsideStringsAndNothingElse) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::optional<std::string> value;  // the string read, or nothing when the text is refused
    bool mend_bytes = true;
  };
  const Case cases[] = {
      {R"("\ud83d")", fffd},
      {R"("a\udc00b")", "a" + fffd + "b"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, then plain letters
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {"\"caf\xc3\"", "caf" + fffd},
      {"\"\xff\xfe\"", fffd + fffd},
      {"\"\xed\xa0\x80\"", fffd + fffd + fffd},  // a surrogate written out in bytes
      {"\"\xff\"", std::nullopt, /*mend_bytes=*/false},
      {R"("\ud83d")", fffd, /*mend_bytes=*/false},
      {"\xff\"a\"", std::nullopt},   // outside a string it is still not JSON
      {R"("\ud83d)", std::nullopt},  // nor is an unclosed string
      {R"("\ud83")", std::nullopt},
  };
  const std::string filler(70'000, 'x');
  for (const Case& c : cases) {
    const JsonReading how{.mend_bytes = c.mend_bytes};
    // As a value, as an object key, and inside a text long enough for the fast reader.
    const Json value = parse_json(c.text, how);
    const Json keyed = parse_json("{" + c.text + ":1}", how);
    const Json long_one = parse_json("[" + c.text + ",\"" + filler + "\"]", how);
    if (!c.value) {
      EXPECT_TRUE(value.is_discarded()) << c.text;
      EXPECT_TRUE(long_one.is_discarded()) << c.text;
      continue;
    }
    ASSERT_TRUE(value.is_string()) << c.text;
    EXPECT_EQ(value.get<std::string>(), *c.value) << c.text;
    ASSERT_TRUE(keyed.is_object()) << c.text;
    EXPECT_EQ(keyed.begin().key(), *c.value) << c.text;
    ASSERT_TRUE(long_one.is_array()) << c.text;
    EXPECT_EQ(long_one[0], *c.value) << c.text;
  }
  EXPECT_EQ(mend_json_text(R"({"a":"\ud83d","b":[1]})", false), R"({"a":"\ufffd","b":[1]})");
  EXPECT_EQ(mend_json_text(R"({"a":"\ud83d\ude00"})", true), std::nullopt);
}

// Writing or copying a value recurses once per level: depth is refused when it is read, on
// both readers, and brackets inside strings are only text.
TEST(ParseJson, RefusesDepthPastTheLimitBeforeBuildingAnything) {
  const auto nested = [](int depth, const std::string& inside = "") {
    return std::string(depth, '[') + inside + std::string(depth, ']');
  };
  const std::string filler = "\"" + std::string(70'000, 'x') + "\"";
  for (const std::string& inside : {std::string(), filler}) {
    SCOPED_TRACE(inside.empty() ? "short" : "long");
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, inside)).is_array());
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth + 1, inside)).is_discarded());
    EXPECT_TRUE(parse_json(nested(60'000, inside)).is_discarded());
    EXPECT_TRUE(parse_json(nested(3, inside), {.max_depth = 3}).is_array());
    EXPECT_TRUE(parse_json(nested(4, inside), {.max_depth = 3}).is_discarded());
    EXPECT_TRUE(parse_json("[\"" + std::string(2000, '[') + "\"," + (inside.empty() ? "1" : inside) + "]").is_array());
  }
  EXPECT_EQ(json_too_deep_at(R"([{"a":"[[["},[[[1]]]])", 3), 15u);
  EXPECT_EQ(json_too_deep_at(R"([{"a":"\"[[["},[1]])", 3), std::nullopt);
}
