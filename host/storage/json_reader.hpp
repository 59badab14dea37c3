// Reading JSON text that the page hands over for storage, or that a stored file holds.
#pragma once

#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

// Parses one JSON value (white space around it allowed, nothing else after it), keeping
// key order. Values nested more than 128 levels deep are refused, so a hostile file cannot
// exhaust the stack when the value is later written out. An escaped lone surrogate reads
// as U+FFFD; bytes that are not UTF-8 are refused. The error reads the reader's own
// words + " at line " + line + " column " + column, without echoing the text itself.
Result<Json> parse_json_text(std::string_view text);
