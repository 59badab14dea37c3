// Where this program looks for its updates and how it installs them. Fixed when the program
// is built: nothing a user or the page controls at run time can point it elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct UpdateChannel {
  // HTTPS address of the release manifest, with the placeholders of expand_endpoint.
  std::string endpoint;
  // The minisign public key that every package must be signed with (see minisign.hpp for
  // the forms taken).
  std::string public_key;
  // Trusted roots in place of the system's. The release build never sets it; the test build
  // trusts its loopback server's own authority with it.
  std::optional<std::filesystem::path> trust;
  // The program and arguments that install a package; the package's path is appended.
  std::vector<std::string> installer;
  // The program started in place of this one once the package is installed.
  std::filesystem::path restart;
};

// The channel of this executable, given whether it was started for WebDriver. Each
// executable links exactly one definition: the release build's settings (host/update/
// channels/release.cpp) or the update story's test build (channels/testing.cpp).
std::optional<UpdateChannel> startup_update_channel(bool automation);
