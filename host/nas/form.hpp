// Form fields as DSM reads them: ordered name/value pairs, url-encoded the standard way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, space becomes "+",
// every other byte is "%XX" (upper-case hex).
std::string form_escape(std::string_view text);
std::string form_encode(const FormFields& fields);

// Note Station's web API takes each parameter as JSON text: one field per member of
// `object`, ordered by the members' names compared byte by byte, the value written as
// compact JSON (so a text keeps its quotes). A non-object gives no fields.
FormFields json_params(const Json& object);
