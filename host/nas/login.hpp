// Signing in to DSM: finding the NAS, checking for Note Station, the password (typed or
// saved), one-time codes and device tokens, and installing the new connection, but only
// while its sign-in is still the newest one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nas/quickconnect.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Where sign-ins go: the QuickConnect service, and the trust store. The program always uses
// the defaults; tests point them at loopback servers with their own certificate authority.
struct NasNetwork {
  QuickConnectService quickconnect = kQuickConnect;
  std::optional<std::filesystem::path> ca_file;
  std::vector<std::string> connect_to;
};

// Where this run's sign-ins go from now on. The program never calls it; the test build of
// the program does, before the window opens, to reach a loopback QuickConnect stand-in.
void use_nas_network(NasNetwork network);

// Asynchronous. Null, or a warning text when signed in but the login could not be saved.
Result<Json> login(Session& session, const std::string& url, const std::string& user, const std::string& pass,
                   const std::string& otp, bool insecure, std::uint64_t ticket);
Result<Json> login_through(const NasNetwork& network, Session& session, const std::string& url, const std::string& user,
                           const std::string& pass, const std::string& otp, bool insecure, std::uint64_t ticket);

// The sentence (or page code) for a refused sign-in, when `error` is one of DSM's refusals.
std::optional<std::string> refusal_sentence(std::string_view error);

// The SYNO.API.Auth version to use: the table's maxVersion capped at 7, else 6.
std::uint64_t auth_version(const Json& api_table);
