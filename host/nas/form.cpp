/*
 * Encodes fields as application/x-www-form-urlencoded, and turns a JSON object into Note Station's
 * parameters: each value as compact JSON text, sorted by name.
 */
#include "nas/form.hpp"

#include <algorithm>

std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                      b == '-' || b == '.' || b == '_';
    if (keep) {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // A byte becomes two upper-case hex digits: "/" (0x2F) gives "%2F", and 0xC3 gives "%C3".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Pairs are joined with "&", with none before the first.
    if (!out.empty()) out.push_back('&');
    out += form_escape(name);
    out.push_back('=');
    out += form_escape(value);
  }
  return out;
}

FormFields json_params(const Json& object) {
  FormFields fields;
  if (!object.is_object()) return fields;
  // For {"b":1,"a":"x"} this gives a="x" (quotes kept), then b=1 after the sort.
  for (const auto& [name, value] : object.items()) fields.emplace_back(name, to_json_text(value));
  // std::string compares as unsigned bytes, which is the order DSM's parameters expect.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return fields;
}
