#include "util/json.hpp"

#include <simdjson.h>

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

}  // namespace

Json parse_json(std::string_view text) {
  if (text.size() >= kFastFrom) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // Anything simdjson turns down (or reads differently, such as integers past 64 bits)
    // falls through to nlohmann, which then decides.
    if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root) == simdjson::SUCCESS)
      return from_element(root);
  }
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}
