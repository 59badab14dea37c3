// The one JSON type of the host. Ordered, because the page's key order must survive
// a round trip through stored files (account list, note files).
#pragma once

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Parses like Json::parse(text, nullptr, false): a discarded value on any error. Long texts
// (attachments as base64, whole note lists) go through simdjson first, since nlohmann's
// lexer reads a character at a time and holds the main thread for half a second on a 20 MB
// upload; the result is the same value, keys in the text's order.
Json parse_json(std::string_view text);

// Serialises without ever throwing: invalid UTF-8 inside strings is replaced, since a
// reply that cannot be written must still reach the page as something.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A command argument that must be a JSON object (the `params` of a Web API call).
struct JsonObject {
  Json value;
};
