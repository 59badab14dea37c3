// UTF-8 validity as JSON text needs it: every well-formed sequence counts, NUL included
// (GLib's validators refuse NUL when given a length). Mostly-ASCII text (HTML, JSON) is
// checked a word at a time, since cache entries can be megabytes.
#pragma once

#include <glib.h>

#include <string_view>

#include "util/ascii_run.hpp"

inline bool is_valid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    p = skip_ascii(p, end);
    if (p == end) break;
    // Rejects overlong forms, surrogates, values past U+10FFFF and cut-off sequences.
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}
