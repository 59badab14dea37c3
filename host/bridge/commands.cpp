// THE command table: every command the page can call, with its mode and argument keys.
// Reading this file shows the host's whole surface. Synchronous commands touch only local
// files, the keychain or memory and return quickly; everything that talks to the network
// or writes the local store, exports or updates is asynchronous.
#include "bridge/commands.hpp"

#include <vector>

#include "desktop/folder_choice.hpp"
#include "desktop/fonts.hpp"
#include "nas/api.hpp"
#include "nas/attachments.hpp"
#include "nas/export_note.hpp"
#include "nas/login.hpp"
#include "storage/accounts.hpp"
#include "storage/app_lock.hpp"
#include "storage/cache.hpp"
#include "storage/export.hpp"
#include "storage/local_index.hpp"
#include "storage/local_store.hpp"
#include "storage/note_crypto.hpp"
#include "storage/open_url.hpp"
#include "update/updater.hpp"

std::span<const Command> command_table() {
  // One command per line, so the table reads as a list.
  // clang-format off
  static const std::vector<Command> table = {
      // Saved accounts and the account in use
      command<accounts_load>("accounts_load", Mode::Sync),
      command<accounts_save>("accounts_save", Mode::Sync, {"list"}),
      command<use_account>("use_account", Mode::Sync, {"url", "user", "ticket"}),

      // NAS: Web API relay, sign-in, attachments
      command<api>("api", Mode::Async, {"api", "version", "method", "params", "post"}),
      command<login>("login", Mode::Async, {"url", "user", "pass", "otp", "insecure", "ticket"}),
      command<attach>("attach", Mode::Async, {"objectId", "ver", "token", "files"}),
      command<attachment>("attachment", Mode::Async, {"objectId", "fileId", "name", "save", "token", "thumb", "folder"}),

      // Keychain-backed: forgetting a sign-in
      command<forget>("forget", Mode::Sync, {"url", "user"}),

      // Encrypted offline cache
      command<cache_get>("cache_get", Mode::Sync, {"name"}),
      command<cache_put>("cache_put", Mode::Sync, {"name", "text"}),
      command<cache_clear>("cache_clear", Mode::Sync),
      command<cache_size>("cache_size", Mode::Sync),
      command<cache_move>("cache_move", Mode::Sync, {"fromUrl", "fromUser", "toUrl", "toUser"}),
      command<disk_space>("disk_space", Mode::Sync),

      // Locked-note content
      command<decrypt>("decrypt", Mode::Sync, {"content", "password"}),
      command<encrypt>("encrypt", Mode::Sync, {"html", "password"}),

      // App lock
      command<lock_enabled>("lock_enabled", Mode::Sync),
      command<lock_check>("lock_check", Mode::Sync, {"pin"}),
      command<lock_set>("lock_set", Mode::Sync, {"current", "pin"}),
      command<lock_reset>("lock_reset", Mode::Sync),
      command<keychain_status>("keychain_status", Mode::Sync),

      // Local account store
      command<local_index>("local_index", Mode::Async),
      command<local_load>("local_load", Mode::Async),
      command<local_put_note>("local_put_note", Mode::Async, {"id", "json"}),
      command<local_put_meta>("local_put_meta", Mode::Async, {"json"}),
      command<local_delete_note>("local_delete_note", Mode::Async, {"id"}),
      command<local_file_put>("local_file_put", Mode::Async, {"noteId", "fileId", "data"}),
      command<local_file_get>("local_file_get", Mode::Async, {"noteId", "fileId", "name", "save", "folder"}),
      command<local_file_delete>("local_file_delete", Mode::Async, {"noteId", "fileId"}),

      // Backup and HTML export
      command<local_export>("local_export", Mode::Async, {"label"}),
      command<export_note>("export_note", Mode::Async, {"folder", "note", "source"}),

      // Links
      command<open_url>("open_url", Mode::Sync, {"url"}),

      // The desktop: which note fonts exist here, a folder the user picks
      command<font_families>("font_families", Mode::Sync),
      command<choose_folder>("choose_folder", Mode::Sync, {"title", "button"}),

      // Updates
      command<update_supported>("update_supported", Mode::Sync),
      command<update_check>("update_check", Mode::Async),
      command<update_install>("update_install", Mode::Async),
  };
  // clang-format on
  return table;
}

// File contents, carried by the byte channel (bridge/byte_channel.hpp) beside the JSON
// arguments instead of as base64 inside them. Same names as the bridge commands they
// stand for; only the page and the host speak this way.
std::span<const ByteCommand> byte_command_table() {
  static const std::vector<ByteCommand> table = {
      // NAS: a file staged for `attach`'s `bytes`; downloads and previews
      bytes_in<stage_upload>("stage", Mode::Async, {}, StagingArea::kCapacity, StagingArea::kTooLarge),
      bytes_out<attachment_bytes>("attachment", Mode::Async,
                                  {"objectId", "fileId", "name", "save", "token", "thumb", "folder"}),

      // Encrypted offline cache: the page's entries, each bound to its account
      bytes_in<cache_entry_sink>("cache_put", Mode::Sync, {"name", "url", "user"}, kMaxCacheEntry, kCacheEntryTooLarge),
      bytes_out<cache_entry_bytes>("cache_get", Mode::Sync, {"name", "url", "user"}),

      // Local account's attachment files
      bytes_in<local_file_sink>("local_file_put", Mode::Async, {"noteId", "fileId"}, kMaxLocalFile, kLocalFileTooLarge),
      bytes_out<local_file_bytes>("local_file_get", Mode::Async, {"noteId", "fileId", "name", "save", "folder"}),
  };
  return table;
}
