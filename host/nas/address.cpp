/*
 * Normalizes a typed NAS address and expands it into the URLs to try, using https when no scheme
 * is typed.
 */
#include "nas/address.hpp"

#include "util/utf8_text.hpp"

std::string trimmed_address(std::string_view typed) {
  std::string text = trim_white_space(typed);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> candidate_addresses(std::string_view typed) {
  const std::string text = trimmed_address(typed);
  std::string scheme = "https";
  std::string_view rest = text;
  if (const auto sep = text.find("://"); sep != std::string::npos) {
    scheme = text.substr(0, sep);
    rest = std::string_view(text).substr(sep + 3);
  }
  const std::string host(rest.substr(0, rest.find('/')));
  // A host containing ':' already carries a port, so it yields a single candidate.
  if (host.find(':') != std::string::npos) return {scheme + "://" + host};
  // Only "http" gets 5000; any other typed scheme gets 5001.
  const char* port = scheme == "http" ? "5000" : "5001";
  return {scheme + "://" + host + ":" + port, scheme + "://" + host};
}
