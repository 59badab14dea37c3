// The update channel of the program we ship: the manifest address, the public key and the
// installed program's path are build settings (QB_UPDATE_ENDPOINT, QB_UPDATE_PUBLIC_KEY,
// QB_INSTALLED_PROGRAM in CMakeLists.txt), so no file, variable or page can redirect it.
#include "update/channel.hpp"

std::optional<UpdateChannel> startup_update_channel(bool automation) {
  // A program driven by WebDriver is under test: it must never reach the real release
  // server (a test run would depend on it, and a release found there would change what
  // the stories see).
  if (automation) return std::nullopt;
  UpdateChannel channel;
  channel.endpoint = QB_UPDATE_ENDPOINT;
  channel.public_key = QB_UPDATE_PUBLIC_KEY;
  // A build configured without an endpoint or a key does not update itself.
  if (channel.endpoint.empty() || channel.public_key.empty()) return std::nullopt;
  // pkexec is the desktop's own administrator prompt (polkit). apt-get rather than dpkg -i:
  // it installs a dependency a new version adds instead of leaving the package half
  // configured, and with -y it refuses a downgrade and any removal of another package.
  // The lock timeout waits out an automatic upgrade that happens to be running.
  channel.installer = {"/usr/bin/pkexec",        "/usr/bin/apt-get", "install", "-y", "--no-remove", "-o",
                       "DPkg::Lock::Timeout=120"};
  channel.restart = QB_INSTALLED_PROGRAM;
  return channel;
}
