// QuickConnect: reaching a NAS by its QuickConnect ID through a relay of the service.
//
// The service's host names are constants of the build (kQuickConnect). The resolver takes
// them as a value, and the trust store through the client it is given, so tests can stand
// in loopback servers with their own certificate authority; the program has no switch for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nas/http_client.hpp"
#include "util/result.hpp"

struct QuickConnectService {
  std::string domain;       // under which IDs and relays are named
  std::string global_host;  // answers the first lookup (may carry ":port")
};

extern const QuickConnectService kQuickConnect;

// The QuickConnect ID in what the user typed ("mynas", "mynas.<domain>",
// "https://<domain>/mynas"), or nothing when it is an address.
std::optional<std::string> quickconnect_id(std::string_view typed, std::string_view domain);

// Asks the service for a relay of `id`, checks that the relay answers, and returns its base
// address ("https://" + id + "." + region + "." + domain). The client must verify
// certificates: a relay is trusted only through them. Exactly three requests.
Result<std::string> resolve_quickconnect(const HttpClient& client, const QuickConnectService& service,
                                         const std::string& id);
