// The system keychain (freedesktop Secret Service) as three calls with a deadline each.
// "No such entry" is its own outcome and is never confused with a keychain that is locked
// or unreachable: mistaking one for the other would silently replace the cache key.
//
// Thread-safety: callable from any thread, also while the GTK main loop runs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

struct KeychainError {
  bool no_entry = false;     // the entry does not exist; `text` is "No matching entry found in secure storage"
  std::string text;          // the exact text the page receives
  bool unavailable = false;  // no session bus, or no Secret Service on it
  bool locked = false;       // the entry or its collection is locked
};

template <class T>
using KeychainResult = std::expected<T, KeychainError>;

inline constexpr std::string_view kKeychainService = "Quillberry";
// Read-only source of credentials saved by an earlier version of the program.
inline constexpr std::string_view kLegacyKeychainService = "Penwick";

KeychainResult<std::string> keychain_get(std::string_view service, std::string_view account);
KeychainResult<void> keychain_set(std::string_view service, std::string_view account, std::string_view secret);
KeychainResult<void> keychain_delete(std::string_view service, std::string_view account);
