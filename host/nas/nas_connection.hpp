// The signed-in connection to a NAS. Made by a successful sign-in and never changed after:
// a newer sign-in replaces the whole record, so requests already under way finish on the
// connection they started with.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "nas/http_client.hpp"
#include "util/json.hpp"

struct NasConnection {
  std::string base;                      // scheme://host[:port]/webapi of the address that answered
  std::string session_id;                // DSM's sid; may be empty
  std::string token;                     // DSM's synotoken, sent as X-SYNO-TOKEN; may be empty
  std::filesystem::path account_folder;  // where attachment previews are cached
  // Set only through a QuickConnect relay: the relay's scheme and host. DSM's relay
  // checks requests against it in the Origin and Referer headers.
  std::optional<std::string> origin;
  Json api_table = Json::object();  // SYNO.API.Info's answer: name -> {path, maxVersion, ...}
  std::shared_ptr<HttpClient> client;
};
