// The one JSON type of the host. Ordered, because the page's key order must survive
// a round trip through stored files (account list, note files).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

// Writing a value out (and copying it) recurses once per level, so a text nested tens of
// thousands deep would take the process down long after it was read. Every reader refuses
// depth up front; no reply, call or file of ours comes anywhere near this.
inline constexpr int kMaxJsonDepth = 512;

struct JsonReading {
  int max_depth = kMaxJsonDepth;
  // Bytes that are not UTF-8 become U+FFFD; when false such a text is refused. Stored files
  // keep them refused: a file in another encoding is left alone rather than rewritten.
  bool mend_bytes = true;
};

// Parses one JSON value, keys in the text's order; a discarded value on any error and for
// values nested deeper than `max_depth`. The grammar is strict, the text inside strings
// is not: an escaped lone surrogate ("\ud83d", legal grammar that a title cut in the middle
// of an emoji produces) becomes U+FFFD, as do bytes that are not UTF-8 (see JsonReading),
// so one odd title never costs a whole note list.
//
// Long texts (attachments as base64, whole note lists) go through simdjson first, since
// nlohmann's lexer reads a character at a time and holds the main thread for half a second
// on a 20 MB upload; the result is the same value, keys in the text's order.
Json parse_json(std::string_view text, JsonReading how = {});

// Offset of the bracket that opens level `max_depth` + 1 outside strings, if any.
std::optional<std::size_t> json_too_deep_at(std::string_view text, int max_depth);

// `text` with every escaped lone surrogate replaced by "\ufffd" (the same length, so
// offsets into the text still hold) and, with `bytes`, every byte that is not part of a
// UTF-8 sequence replaced by U+FFFD; nothing when there was nothing to mend.
std::optional<std::string> mend_json_text(std::string_view text, bool bytes);

// Serialises without ever throwing: invalid UTF-8 inside strings is replaced, since a
// reply that cannot be written must still reach the page as something.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A command argument that must be a JSON object (the `params` of a Web API call).
struct JsonObject {
  Json value;
};
