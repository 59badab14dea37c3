// UTF-8 validity as JSON text needs it: every well-formed sequence counts, NUL included
// (GLib's validators refuse NUL when given a length). Mostly-ASCII text (HTML, JSON) is
// checked a word at a time, since cache entries can be megabytes.
#pragma once

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <string_view>

inline bool is_valid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    // Rejects overlong forms, surrogates, values past U+10FFFF and cut-off sequences.
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}
