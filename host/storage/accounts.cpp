/*
 * Keeps the saved account list in accounts.json inside the config folder, reads it back leniently,
 * switches the account in use, and removes an account's saved sign-in from the keychain.
 */
#include "storage/accounts.hpp"

#include <glib.h>

#include "storage/atomic_file.hpp"
#include "storage/keychain.hpp"
#include "storage/paths.hpp"

namespace {

constexpr int kMaxDepth = 128;

// Creates the config folder on each call, so a later save always has somewhere to go.
Result<std::filesystem::path> accounts_file() {
  const auto dir = TRY(config_dir());
  TRY(make_dirs(dir));
  return dir / "accounts.json";
}

}  // namespace

Result<Json> parse_stored_json(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return fail("not UTF-8");
  if (json_too_deep_at(text, kMaxDepth)) return fail("nested too deeply");
  // Raw bytes are not mended here, so stored text is never silently altered.
  Json value = parse_json(text, {.max_depth = kMaxDepth, .mend_bytes = false});
  if (value.is_discarded()) return fail("not JSON");
  return value;
}

Result<Json> accounts_load(Session&) {
  const auto path = accounts_file();
  // A missing path, a missing or empty file, or content that does not parse all load as an empty
  // list.
  if (!path) return Json::array();
  const auto text = read_file(*path);
  if (!text || !*text) return Json::array();
  auto value = parse_stored_json(**text);
  return value ? *value : Json::array();
}

Result<Json> accounts_save(Session&, const Json& list) {
  const auto path = TRY(accounts_file());
  TRY(write_file_atomically(path, to_json_text(list)));
  return nullptr;
}

Result<Json> use_account(Session& session, const std::string& url, const std::string& user, std::uint64_t ticket) {
  session.raise_ticket(ticket);
  const auto root = TRY(cache_root());
  session.set_account_folder(root / account_folder_name(url, user));
  // The account in use changes, so the old sign-in no longer applies.
  session.set_connection(nullptr);
  return nullptr;
}

Result<Json> forget(Session&, const std::string& url, const std::string& user) {
  auto deleted = keychain_delete(kKeychainService, account_key(url, user));
  // A keychain with no entry for the account counts as success.
  if (!deleted && !deleted.error().no_entry) return fail(deleted.error().text);
  return nullptr;
}
