// Semantic versions (semver.org 2.0.0): which release is newer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// "1.2.3", "1.2.3-beta.2", "1.2.3+build.7" (build metadata is read and ignored). Nothing
// for anything else, including leading zeros and a "v" prefix.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 in precedence order: a pre-release sorts before its release, numeric
// identifiers compare as numbers and before alphanumeric ones, and a longer list of
// identifiers wins when the shorter is its prefix.
int compare_semver(const SemVer& a, const SemVer& b);
