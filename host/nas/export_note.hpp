// The command behind "Export this note…": the note's page into the folder the user chose,
// with each attachment from where the account keeps it: the NAS for a NAS account, the
// local store for "This device"; the demo's notes have none to copy.
#pragma once

#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Asynchronous. `source` is "nas", "local" or "demo". Answers the page's full path. Errors:
// those of export_note_to; "Not signed in"; a download's or the local store's error text.
Result<Json> export_note(Session& session, const std::string& folder, const JsonObject& note_arg,
                         const std::string& source);
