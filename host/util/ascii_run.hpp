// The end of the run of ASCII bytes that starts at `p`, read a word at a time: text such as
// HTML and JSON is mostly ASCII, and cache entries and replies can be megabytes.
#pragma once

#include <cstdint>
#include <cstring>

inline const char* skip_ascii(const char* p, const char* const end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    p += 8;
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}
