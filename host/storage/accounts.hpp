// The saved account list ("accounts.json"), the account in use, and forgetting a sign-in.
#pragma once

#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Parses stored JSON the way every host file is read: UTF-8, trailing white space allowed,
// nothing else after the value, at most 128 levels of nesting.
Result<Json> parse_stored_json(std::string_view text);

Result<Json> accounts_load(Session& session);
Result<Json> accounts_save(Session& session, const Json& list);
Result<Json> use_account(Session& session, const std::string& url, const std::string& user, std::uint64_t ticket);
// Removes the account's saved sign-in from the keychain; an account that never saved one
// succeeds too. The cache folder and the list are left to the page. Errors: keychain texts.
Result<Json> forget(Session& session, const std::string& url, const std::string& user);
