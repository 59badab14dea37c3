// The update channel of quillberry-update-test, the build the update story drives: the same
// program with its channel read from the environment, so the story can point it at a
// loopback server with its own authority and key, and install into a throw-away dpkg root.
// Never installed or packaged.
#include <cstdlib>

#include "update/channel.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<UpdateChannel> startup_update_channel(bool) {
  UpdateChannel channel;
  channel.endpoint = env("QB_TEST_UPDATE_ENDPOINT");
  channel.public_key = env("QB_TEST_UPDATE_PUBLIC_KEY");
  if (channel.endpoint.empty() || channel.public_key.empty()) return std::nullopt;
  if (const std::string trust = env("QB_TEST_UPDATE_TRUST"); !trust.empty()) channel.trust = trust;
  if (const std::string installer = env("QB_TEST_UPDATE_INSTALLER"); !installer.empty())
    channel.installer = {installer};
  channel.restart = env("QB_TEST_UPDATE_RESTART");
  return channel;
}
