// Linked into the test build of the program only (quillberry-update-test), never installed:
// sign-ins to a QuickConnect ID go to the loopback stand-in the environment names, trusting
// its own authority, so a story can sign in with an ID the service does not know.
#include <cstdlib>
#include <string>

#include "nas/login.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Runs as the program loads, before main: nothing has signed in yet.
const bool kNetworkSet = [] {
  const std::string domain = env("QB_TEST_QUICKCONNECT_DOMAIN");
  if (domain.empty()) return false;
  NasNetwork network;
  network.quickconnect = {domain, env("QB_TEST_QUICKCONNECT_LOOKUP")};
  if (const std::string trust = env("QB_TEST_QUICKCONNECT_TRUST"); !trust.empty()) network.ca_file = trust;
  use_nas_network(std::move(network));
  return true;
}();

}  // namespace
