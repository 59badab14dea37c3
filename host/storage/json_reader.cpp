#include "storage/json_reader.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace {

constexpr int kMaxDepth = 128;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column (1-based, in bytes) of the byte at `offset`.
Position position_of(std::string_view text, std::size_t offset) {
  Position pos;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  ++pos.column;
  return pos;
}

std::string with_position(std::string message, Position pos) {
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// nlohmann's text is "[json.exception...] parse error at line L, column C: <words>; last
// read: '<token>'; expected <what>". Keep the words and what was expected; the token can
// be a whole note body and is no help to the user.
std::string reader_words(const std::string& what) {
  std::string words = what;
  if (!words.empty() && words.front() == '[') {
    if (const std::size_t close = words.find("] "); close != std::string::npos) words.erase(0, close + 2);
  }
  if (words.starts_with("parse error")) {
    if (const std::size_t colon = words.find(": "); colon != std::string::npos) words.erase(0, colon + 2);
  }
  if (const std::size_t last = words.find("; last read: '"); last != std::string::npos) {
    const std::size_t expected = words.rfind("'; expected ");
    words =
        words.substr(0, last) + (expected != std::string::npos && expected > last ? words.substr(expected + 1) : "");
  }
  return words;
}

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
  if (const auto deep = json_too_deep_at(text, kMaxDepth))
    return fail(
        with_position("nested more than " + std::to_string(kMaxDepth) + " levels deep", position_of(text, *deep)));
  // A lone surrogate escape is legal grammar, and the page's own JSON.stringify writes one for
  // a title cut inside an emoji: read it as U+FFFD rather than lose the note. Bytes that are
  // not UTF-8 stay refused: such a file was written by something else and is left alone.
  const std::optional<std::string> mended = mend_json_text(text, /*bytes=*/false);
  const std::string_view source = mended ? std::string_view(*mended) : text;
  try {
    return Json::parse(source.begin(), source.end());
  } catch (const Json::parse_error& e) {
    // `byte` counts the bytes read, so the fault is at the last one read.
    return fail(with_position(reader_words(e.what()), position_of(text, e.byte > 0 ? e.byte - 1 : 0)));
  } catch (const Json::exception& e) {
    // A number too large for a double; it carries no position, so point at the number.
    std::string words = reader_words(e.what());
    std::size_t at = 0;
    if (const std::size_t quote = words.find('\''); quote != std::string::npos) {
      const std::size_t end = words.find('\'', quote + 1);
      if (end != std::string::npos) at = text.find(words.substr(quote + 1, end - quote - 1));
      if (at == std::string_view::npos) at = 0;
    }
    return fail(with_position(std::move(words), position_of(text, at)));
  }
}
