/*
 * Reads and writes the NAS sign-in kept in the keychain as JSON. Reading tries the current service
 * under account_key first, then the legacy service under two spellings of a name@address key;
 * saving writes only the current service.
 */
#include "nas/credentials.hpp"

#include "storage/keychain.hpp"
#include "storage/paths.hpp"
#include "util/json.hpp"
#include "util/utf8_text.hpp"

namespace {

// Tries the accounts in the order given and returns the first secret keychain_get yields, or
// nothing when none can be read.
std::optional<std::string> first_readable(std::string_view service, std::initializer_list<std::string> accounts) {
  for (const std::string& account : accounts) {
    if (auto secret = keychain_get(service, account)) return std::move(*secret);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SavedCredential> read_saved_credential(std::string_view url, std::string_view user) {
  auto secret = first_readable(kKeychainService, {account_key(url, user)});
  if (!secret) {
    // The earlier version kept the address as typed (trimmed), or trimmed and lower-cased,
    // with any "/" at its end.
    const std::string name = trim_white_space(user);
    const std::string address = trim_white_space(url);
    secret = first_readable(kLegacyKeychainService, {name + "@" + address, name + "@" + lower_case(address)});
  }
  if (!secret) return std::nullopt;
  const Json value = parse_json(*secret);
  if (!value.is_object()) return std::nullopt;
  SavedCredential credential;
  // A missing or non-text member leaves its field empty instead of failing the read.
  if (const auto p = value.find("pass"); p != value.end() && p->is_string()) credential.pass = p->get<std::string>();
  if (const auto d = value.find("device_id"); d != value.end() && d->is_string())
    credential.device_id = d->get<std::string>();
  return credential;
}

std::optional<std::string> save_credential(std::string_view url, std::string_view user, const std::string& pass,
                                           const std::string& device_id) {
  Json value = Json::object();
  value["pass"] = pass;
  value["device_id"] = device_id;
  auto saved = keychain_set(kKeychainService, account_key(url, user), to_json_text(value));
  // The keychain's error text goes back to the caller; nothing is retried.
  if (!saved) return std::move(saved.error().text);
  return std::nullopt;
}
