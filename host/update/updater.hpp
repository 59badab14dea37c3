// Self-update: asks the release manifest for a newer version, downloads its package into a
// private file, verifies its minisign signature and hands exactly those bytes to the
// installer, then restarts into the installed program.
//
// Thread-safety: the commands may run on any thread; install runs one at a time.
#pragma once

#include <optional>

#include "update/channel.hpp"
#include "update/manifest.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Main thread, before the first command: the channel this process updates through.
// Nothing (the default) means this build cannot update itself.
void use_update_channel(std::optional<UpdateChannel> channel);

// The newer release the channel offers, or nothing when this version is current. Errors:
// the transport's text; "The update server answered with HTTP " + status; the texts of
// read_manifest; "The update server's answer is too large".
Result<std::optional<Release>> find_update(const UpdateChannel& channel);

// Installs the newer release and asks for the restart. Nothing reaches the installer unless
// the whole download arrived and its signature verified. Errors: "There is no newer
// version to install"; "An update is already being installed"; "The update could not be
// downloaded: " + cause; "The update package is too large"; "The update could not be saved
// on this device: " + reason; the texts of minisign.hpp and installer.hpp.
Result<void> install_update(const UpdateChannel& channel);

// Commands. update_supported: true when this build has an update channel.
Result<Json> update_supported(Session& session);
// The newer version's text, or null.
Result<Json> update_check(Session& session);
// Null; the program then restarts into the new version.
Result<Json> update_install(Session& session);
