// The page's relay to Note Station's Web API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Only Note Station's own APIs may be relayed: the page has no business with the rest of DSM.
bool is_note_station_api(std::string_view name);

// Asynchronous. Returns the reply's `data` (null when there is none).
Result<Json> api(Session& session, const std::string& name, std::uint64_t version, const std::string& method,
                 const JsonObject& params, bool post);
