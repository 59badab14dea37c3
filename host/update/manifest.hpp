// The release manifest: where it is asked for, and which release and package it names for
// this system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

struct UpdatePlatform {
  std::string target = "linux";
  std::string arch;                 // "x86_64", "aarch64", …
  std::string bundle_type = "deb";  // the package kind this build is shipped as
};

// This build's platform.
UpdatePlatform this_platform();

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// replaced, also where they are spelled percent-encoded ("%7B%7Barch%7D%7D").
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            const UpdatePlatform& platform);

struct Release {
  std::string version;
  std::string url;        // of the package, HTTPS
  std::string signature;  // the text of its minisign signature file
};

// Reads the manifest's answer: the release when its `version` is newer than `current`,
// nothing when it is not. Its package comes from `platforms` ("linux-x86_64-deb", then
// "linux-x86_64") or from a top-level `url` and `signature`.
// Errors: "The update server's answer could not be read"; "The update server named no valid
// version"; "There is no update for this system (" + key + ")"; "The update's address is not
// HTTPS"; "The update's signature could not be read".
Result<std::optional<Release>> read_manifest(std::string_view body, std::string_view current,
                                             const UpdatePlatform& platform);
