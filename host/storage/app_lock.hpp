// The app lock: a PIN of 4 to 12 digits kept in the keychain entry ("Quillberry", "app-lock"),
// and the reset for a forgotten PIN. Counting wrong tries is the page's job.
//
// These commands never reveal the stored PIN, and trouble with the keychain always errs on
// the locked side: lock_enabled answers true, lock_check answers false.
#pragma once

#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Whether a PIN is set; nothing when the keychain could not be read.
std::optional<bool> pin_is_set();

Result<Json> lock_enabled(Session& session);
Result<Json> lock_check(Session& session, const std::string& pin);
// Errors: "The current PIN is wrong."; "Use 4 to 12 digits."; "The keychain could not be
// read: " + the keychain's text; a keychain text. A rejected call leaves the PIN unchanged.
Result<Json> lock_set(Session& session, const std::optional<std::string>& current,
                      const std::optional<std::string>& pin);
// Whether the keychain can be used, for the page to say plainly what it can't offer when
// not: null when it answers (an entry found or definitely missing), else {"kind":
// "unavailable" (no Secret Service at all), "locked" or "failing", "message": what the user
// can't use and why, "detail": the keychain's own text}. The lock itself stays: lock_enabled
// still answers true and lock_check false while the keychain can't be read.
Result<Json> keychain_status(Session& session);
// Forgets every saved sign-in, the account list, every account's offline cache and the PIN.
// Keeps the local account's notes (they exist nowhere else) and the cache key. While the
// keychain can't be used it removes nothing and fails with "Nothing was reset: …".
Result<Json> lock_reset(Session& session);
