// Saving a file the user asked for into their Downloads folder. Shared by the NAS
// attachment download and the local store, so both name files the same way.
//
// Never overwrites: each candidate name is created exclusively, and an existing
// "photo.jpg" makes the next save "photo (2).jpg" ("archive.tar.gz" -> "archive.tar (2).gz").
// Never leaves the folder: `name` is reduced to its last path component and `folder` to a
// single harmless folder name ("a/b" -> "a_b"; "../x", ".hidden" or only spaces -> the
// Downloads folder itself).
//
// Thread-safety: callable from any thread; two saves of the same name at once get
// different files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

// Saves `bytes` as `name` in the Downloads folder, or in its sub-folder `folder`, and
// returns the full path of the new file. Errors: the Downloads folder's lookup text, or
// the system's description of a failure to make the folder or to create or write the
// file (a partly written file is removed again).
Result<std::filesystem::path> save_to_downloads(std::string_view name, std::optional<std::string_view> folder,
                                                std::string_view bytes);

// The same, into an already resolved Downloads folder.
Result<std::filesystem::path> save_into_downloads(const std::filesystem::path& downloads, std::string_view name,
                                                  std::optional<std::string_view> folder, std::string_view bytes);
