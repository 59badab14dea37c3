// THE command table: every command the page can call, with its mode and argument keys.
// Reading this file shows the host's whole surface. Synchronous commands touch only local
// files, the keychain or memory and return quickly; everything that talks to the network
// or writes the local store, exports or updates is asynchronous.
#include "bridge/commands.hpp"

#include <vector>

#include "storage/accounts.hpp"

std::span<const Command> command_table() {
  static const std::vector<Command> table = {
      // Saved accounts and the account in use
      command<accounts_load>("accounts_load", Mode::Sync),
      command<accounts_save>("accounts_save", Mode::Sync, {"list"}),
      command<use_account>("use_account", Mode::Sync, {"url", "user", "ticket"}),

      // NAS: Web API relay, sign-in, attachments

      // Keychain-backed: forgetting a sign-in

      // Encrypted offline cache

      // Locked-note content

      // App lock

      // Local account store

      // Backup and HTML export

      // Links

      // Updates
  };
  return table;
}
