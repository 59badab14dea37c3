/*
 * Tests and trims Unicode white space and lower-cases text through glib, treating any input that
 * fails UTF-8 validation as plain ASCII so that no multi-byte sequence is decoded or split.
 */
#include "util/utf8_text.hpp"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <memory>

bool is_white_space(char32_t c) {
  constexpr char32_t kSingles[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                   0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return (c >= 0x2000 && c <= 0x200A) || std::find(std::begin(kSingles), std::end(kSingles), c) != std::end(kSingles);
}

std::string trim_white_space(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (!g_utf8_validate(begin, static_cast<gssize>(text.size()), nullptr)) {
    while (begin < end && g_ascii_isspace(*begin)) ++begin;
    while (end > begin && g_ascii_isspace(end[-1])) --end;
    return std::string(begin, end);
  }
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back one whole character at a time; a null result means no character start lies
    // between begin and end.
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (prev == nullptr || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

std::string lower_case(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
  }
  std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                    g_free);
  // The lowered text can differ in length from the input; when glib returns nothing, the input
  // comes back unchanged.
  return lowered ? std::string(lowered.get()) : std::string(text);
}
