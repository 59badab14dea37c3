#include "storage/utf8_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Check, AcceptsEveryWellFormedSequenceAndNothingElse) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii, longer than one word of eight", true},
      {"a\0b"s, true},  // NUL is text in JSON
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82",
       true},
      {"\xef\xbf\xbf", true},      // a noncharacter is still well-formed
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff", false},
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},          // cut off
      {"\xe2\0\xac"s, false},       // NUL inside a sequence
      {"\x80", false},              // a lone continuation byte
      {"1234567\xc3\xa9"
       "89abcdef",
       true},                                    // a sequence across a word boundary
      {"1234567\xc3", false},                    // cut off at the very end
      {std::string(4096, 'x') + "\xfe", false},  // fault after a long ASCII run
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
