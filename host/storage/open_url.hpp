// Hands web and mail links to the desktop's default handler (the one registered for the
// scheme, as xdg-open finds it). Nothing else may be opened: a link inside a note must not
// be able to start a local program or open a file through the app.
#pragma once

#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Errors: "Only web and mail links can be opened"; the launcher's own description.
Result<Json> open_url(Session& session, const std::string& url);
