// Byte codecs shared by every layer: base64 (standard alphabet, canonical "=" padding),
// lower-case hex and the MD5 digest that names account folders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Strict: only the standard alphabet, length a multiple of 4, padding only at the end and
// only where needed, and unused low bits of the last symbol zero. Anything else is an error
// whose text names the offending position.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Accepts upper and lower case; fails on odd length or a non-hex digit.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// MD5 of the bytes as 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);
