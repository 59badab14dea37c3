// The NAS sign-in saved in the keychain: {"pass": ..., "device_id": ...} under the service
// "Quillberry" and the account key, with a read-only fallback to what an earlier version
// of the program saved under "Penwick".
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct SavedCredential {
  std::optional<std::string> pass;       // present when the saved object has a text `pass`
  std::optional<std::string> device_id;  // present when it has a text `device_id`
};

// Nothing when no entry can be read or the secret is not a JSON object.
std::optional<SavedCredential> read_saved_credential(std::string_view url, std::string_view user);

// Replaces the saved credential. Returns the keychain's error text when it refuses, and
// nothing once the credential is stored.
std::optional<std::string> save_credential(std::string_view url, std::string_view user, const std::string& pass,
                                           const std::string& device_id);
