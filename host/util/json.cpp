#include "util/json.hpp"

#include <glib.h>
#include <simdjson.h>

#include <cstdint>

#include "util/ascii_run.hpp"

namespace {

// Below this, nlohmann is as quick as setting simdjson up.
constexpr std::size_t kFastFrom = 64 * 1024;

Json from_element(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      Json out = Json::array();
      // Held by value: a range over the temporary result would dangle.
      const simdjson::dom::array array = element.get_array().value_unsafe();
      for (const auto child : array) out.push_back(from_element(child));
      return out;
    }
    case element_type::OBJECT: {
      Json out = Json::object();
      // operator[] keeps the first position and the last value of a repeated key, as
      // nlohmann's own parser does.
      const simdjson::dom::object object = element.get_object().value_unsafe();
      for (const auto field : object) out[std::string(field.key)] = from_element(field.value);
      return out;
    }
    case element_type::INT64: {
      // nlohmann reads every non-negative integer as unsigned; stay identical (save "-0",
      // which it keeps signed: the DOM no longer tells it apart, and it is 0 either way).
      const std::int64_t n = element.get_int64().value_unsafe();
      return n >= 0 ? Json(static_cast<std::uint64_t>(n)) : Json(n);
    }
    case element_type::UINT64:
      return Json(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return Json(element.get_double().value_unsafe());
    case element_type::STRING:
      return Json(std::string(element.get_string().value_unsafe()));
    case element_type::BOOL:
      return Json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

Json parse_strict(std::string_view text, int max_depth) {
  if (text.size() >= kFastFrom) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // simdjson counts the level outside the value as one more.
    if (parser.allocate(text.size(), static_cast<std::size_t>(max_depth) + 1) == simdjson::SUCCESS) {
      const auto error = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root);
      if (error == simdjson::SUCCESS) return from_element(root);
      if (error == simdjson::DEPTH_ERROR) return Json(Json::value_t::discarded);
    }
    // Anything else simdjson turns down (or reads differently, such as integers past 64
    // bits) falls through to nlohmann, which then decides.
  }
  if (json_too_deep_at(text, max_depth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// `text` with every byte that starts no valid UTF-8 sequence replaced by U+FFFD, or nothing
// when every byte does.
std::optional<std::string> mend_bytes(std::string_view text) {
  std::optional<std::string> out;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* copied = begin;
  const char* p = begin;
  while (p < end) {
    p = skip_ascii(p, end);
    if (p == end) break;
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2)) {
      p = g_utf8_next_char(p);
      continue;
    }
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(copied, p);
    *out += "\xEF\xBF\xBD";
    copied = ++p;
  }
  if (out) out->append(copied, end);
  return out;
}

}  // namespace

std::optional<std::size_t> json_too_deep_at(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<std::string> mend_json_text(std::string_view text, bool bytes) {
  std::optional<std::string> out = bytes ? mend_bytes(text) : std::nullopt;
  // Escapes are mended in place with the same length, so reading on from `out` (once there
  // is one) never meets text that was already replaced.
  auto at = [&](std::size_t i) { return out ? (*out)[i] : text[i]; };
  auto unit_at = [&](std::size_t i) { return escaped_unit(out ? std::string_view(*out) : text, i); };
  const std::size_t size = out ? out->size() : text.size();
  bool in_string = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = at(i);
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const int unit = unit_at(i);
    if (unit < 0) {
      ++i;  // any other escape, or a broken one the parser will refuse
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (high || low) {
      if (!out) out = std::string(text);
      out->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  return out;
}

Json parse_json(std::string_view text, JsonReading how) {
  Json value = parse_strict(text, how.max_depth);
  if (!value.is_discarded()) return value;
  if (auto mended = mend_json_text(text, how.mend_bytes)) return parse_strict(*mended, how.max_depth);
  return value;
}
