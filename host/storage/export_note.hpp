// "Export this note…": one note as a page of its own in a folder the user chose, with its
// attachments beside it, readable in any browser (the same page the full export writes).
#pragma once

#include <filesystem>

#include "storage/export_html.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

// Writes "<title>.html" and, when the note has attachments to put, "<title> files/" into the
// existing folder `folder`, never over anything there: the name is the first of "<title>",
// "<title> (2)", … free for both. `put` writes each attachment (see place_attachments).
// Answers the page's path. After a failure nothing this export wrote is left behind.
// Errors: "Could not export: " + reason; a locked note is refused (its text must not reach
// the disk readable).
Result<std::filesystem::path> export_note_to(const std::filesystem::path& folder, const Json& note,
                                             const PutAttachment& put);
