// Small text helpers for names made from what users typed (titles, folder names).
#pragma once

#include <string>
#include <string_view>

// True for the code points of Unicode's White_Space property.
bool is_white_space(char32_t c);

// Removes white space (Unicode White_Space) from both ends. Text that is not valid UTF-8
// is trimmed of ASCII white space only, so no byte sequence is ever cut in half.
std::string trim_white_space(std::string_view text);

// Full Unicode lower-casing; text that is not valid UTF-8 is lower-cased as ASCII.
std::string lower_case(std::string_view text);
