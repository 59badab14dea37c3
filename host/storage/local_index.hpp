// The "This device" account's notes without their text: what the note list needs, read from
// one derived file instead of every note file, so the list can be drawn before the notes are
// loaded. The note files stay the only source of truth; this index is rebuilt from them.
//
// The derived file ("local.index" in the data folder, beside the local folder and never
// inside it, so no export, backup or note scan meets it) records for each note file its
// modification time and size and the note without "content". Each reading compares those
// with the files on disk and reads again only the notes that are new or changed; notes whose
// file is gone are dropped, and the file is written again when anything differed. A missing
// or unreadable index is simply rebuilt.
//
// Thread-safety: may run on any thread, also beside the local store's own commands; two
// readings at once each write a complete index (the later rename wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// The headers of the store under `root`, kept in `index_file`, as the JSON text
// {"meta": <meta.json as stored>, "notes": [<note without "content">...], "broken": [<file name>...]},
// the notes in the folder's order. Nothing (std::nullopt) when there is no store yet or its
// meta.json does not parse: the full load then opens the account, and deals with that file.
// Errors: "Could not read the notes folder: " / "Could not read meta.json: " + the reason.
Result<std::optional<std::string>> local_headers(const std::filesystem::path& root,
                                                 const std::filesystem::path& index_file);

// The derived file of the app's own local store.
Result<std::filesystem::path> local_index_file();

// Command: the headers of the local store as text (see local_headers), or null.
Result<Json> local_index(Session& session);
