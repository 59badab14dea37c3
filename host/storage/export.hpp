// Exporting the "This device" account into a new folder in Downloads: the exact backup
// archive "Quillberry backup.zip" (which the page restores from) and readable HTML pages.
// Each export makes a new folder; nothing that exists is ever replaced.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

inline constexpr std::string_view kBackupTooLarge =
    "The backup is over 4 GB, too large for one file. Export the notes in smaller groups.";

// The first 20 characters of `label` that are ASCII letters, digits or "-".
std::string export_label(std::string_view label);

// Writes every non-hidden file under `root` into a new stored ZIP at `archive`, entries
// sorted by name. Errors: kBackupTooLarge, or "Could not write the backup: " + reason;
// a failed archive is removed.
Result<void> write_backup_archive(const std::filesystem::path& root, const std::filesystem::path& archive);

// The whole export of the store under `root` into the Downloads folder `downloads`;
// returns the new folder.
Result<std::filesystem::path> export_local_store(const std::filesystem::path& root,
                                                 const std::filesystem::path& downloads, std::string_view label);

// The command: exports into the user's Downloads folder and returns the folder's path.
Result<Json> local_export(Session& session, const std::string& label);
