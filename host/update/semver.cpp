/*
 * Parses version strings into SemVer and orders them. parse_semver checks and drops build metadata
 * after the first "+", splits off the pre-release after the first "-", and requires exactly three
 * numeric core parts. compare_semver compares the core numbers, then the pre-release identifiers
 * one by one.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<unsigned long long> number(std::string_view s) {
  // "0" is accepted but "01" is not; a value beyond unsigned long long makes from_chars fail, so
  // it is refused as well.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(sep, start);
    // Empty parts are kept, so "1..2" yields an empty middle part that the later checks refuse.
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // With leading zeros excluded, a longer digit string is the larger number, so "10" beats "9"
    // without converting, whatever the length.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  // Numeric identifiers sort before alphanumeric ones: "1" comes before "alpha".
  if (an != bn) return an ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is validated but discarded; "1.2.3+" has an empty part and is refused.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first "-" splits: "1.2.3-rc-1" has the pre-release "rc-1", which identifier_chars
  // accepts.
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part.front() == '0')) return std::nullopt;
      v.pre_release.emplace_back(part);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without a pre-release outranks one with it: "1.0.0" is newer than "1.0.0-rc.1".
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // With equal leading identifiers, the longer list is newer: "1.0.0-alpha.1" beats "1.0.0-alpha".
  if (a.pre_release.size() != b.pre_release.size()) return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}
