#include "storage/app_lock.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <system_error>

#include "storage/accounts.hpp"
#include "storage/keychain.hpp"
#include "storage/paths.hpp"

namespace {

constexpr std::string_view kPinAccount = "app-lock";

// Keeps the PIN out of freed memory once a command is done with it.
struct Pin {
  std::optional<std::string> value;
  ~Pin() {
    if (value) OPENSSL_cleanse(value->data(), value->size());
  }
};

Result<void> read_pin(Pin& out) {
  auto stored = keychain_get(kKeychainService, kPinAccount);
  if (stored) {
    out.value = std::move(*stored);
    return {};
  }
  if (stored.error().no_entry) return {};
  return fail("The keychain could not be read: " + stored.error().text);
}

// Compares every byte whatever the first mismatch, so timing tells nothing about the PIN.
bool same_pin(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool valid_pin(std::string_view pin) {
  return pin.size() >= 4 && pin.size() <= 12 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> delete_entry(std::string_view account) {
  auto deleted = keychain_delete(kKeychainService, account);
  if (!deleted && !deleted.error().no_entry) return fail(deleted.error().text);
  return {};
}

// What the page says when the keychain can't be used; none of it names a secret.
Json keychain_trouble(const KeychainError& error) {
  const char* kind = error.unavailable ? "unavailable" : error.locked ? "locked" : "failing";
  const char* state = error.unavailable ? "No system keychain is running"
                      : error.locked    ? "The system keychain is locked"
                                        : "The system keychain is not answering";
  const char* until = error.unavailable ? "until one runs again"
                      : error.locked    ? "until it is unlocked"
                                        : "until it does";
  return Json{{"kind", kind},
              {"message", std::string(state) +
                              ". Your PIN, saved NAS sign-ins and the offline copies of NAS accounts are kept there "
                              "and can't be used " +
                              until + ". The notes on this device don't need it."},
              {"detail", error.text}};
}

// One read of the PIN entry tells whether the keychain works: found and definitely missing
// both mean it answered.
std::optional<KeychainError> keychain_fault() {
  auto probe = keychain_get(kKeychainService, kPinAccount);
  if (probe) {
    OPENSSL_cleanse(probe->data(), probe->size());
    return std::nullopt;
  }
  if (probe.error().no_entry) return std::nullopt;
  return std::move(probe).error();
}

std::string text_member(const Json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<bool> pin_is_set() {
  Pin pin;
  if (!read_pin(pin)) return std::nullopt;
  return pin.value.has_value();
}

Result<Json> lock_enabled(Session&) {
  // A keychain that cannot be read keeps the app locked.
  const auto set = pin_is_set();
  return !set || *set;
}

Result<Json> lock_check(Session&, const std::string& candidate) {
  Pin pin;
  if (!read_pin(pin) || !pin.value) return false;
  return same_pin(*pin.value, candidate);
}

Result<Json> lock_set(Session&, const std::optional<std::string>& current, const std::optional<std::string>& pin) {
  Pin stored;
  TRY(read_pin(stored));
  if (stored.value && (!current || !same_pin(*stored.value, *current))) return fail("The current PIN is wrong.");
  if (!pin) {
    TRY(delete_entry(kPinAccount));
    return nullptr;
  }
  if (!valid_pin(*pin)) return fail("Use 4 to 12 digits.");
  auto saved = keychain_set(kKeychainService, kPinAccount, *pin);
  if (!saved) return fail(saved.error().text);
  return nullptr;
}

Result<Json> keychain_status(Session&) {
  if (auto fault = keychain_fault()) return keychain_trouble(*fault);
  return nullptr;
}

Result<Json> lock_reset(Session& session) {
  // The PIN and the saved sign-ins live in the keychain: without it the reset could only
  // remove the plain files and leave the PIN in place, so it removes nothing at all.
  if (auto fault = keychain_fault())
    return fail("Nothing was reset: the PIN is kept in the system keychain, which can't be used right now (" +
                fault->text + ")");
  session.set_connection(nullptr);

  const Json accounts = TRY(accounts_load(session));
  if (accounts.is_array()) {
    for (const Json& record : accounts) {
      if (!record.is_object()) continue;
      TRY(forget(session, text_member(record, "url"), text_member(record, "user")));
    }
  }
  const auto config = TRY(config_dir());
  std::error_code ignored;
  std::filesystem::remove(config / "accounts.json", ignored);

  // Only the cache root goes: the local account's notes live beside it in the data folder
  // and exist nowhere else, and the cache key stays in the keychain.
  const auto root = TRY(cache_root());
  std::filesystem::remove_all(root, ignored);

  TRY(delete_entry(kPinAccount));
  return nullptr;
}
