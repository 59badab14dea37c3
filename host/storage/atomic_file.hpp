// Every file the host writes goes through here: a reader sees the old file or the whole
// new one, never a mix, and the new one survives a power cut once this returns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

// Writes through a hidden temporary file in the same folder (".<name>.<16 hex>.tmp"),
// fsyncs it, renames it over the target and fsyncs the folder. Creates missing parent
// folders. Errors: "Bad path"; the folder's system error; "Could not save on this device: "
// + the system's description. Thread-safe for the same target (the later rename wins).
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// A rename or a new file is durable only once the folder holding its name is on disk too.
// Best effort: a folder that cannot be opened is left as it is.
void sync_folder(const std::filesystem::path& dir);

// Reads a whole file. A missing file is std::nullopt, not an error.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);
