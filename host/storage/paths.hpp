// Where Quillberry keeps things on the device, and the names it gives accounts there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/app_info.hpp"
#include "util/result.hpp"

// $XDG_CONFIG_HOME (when absolute) or ~/.config, then the application id. Not created here.
Result<std::filesystem::path> config_dir();
// $XDG_DATA_HOME (when absolute) or ~/.local/share, then the application id. Not created here.
Result<std::filesystem::path> data_dir();
// The data folder's "cache" sub-folder, root of the per-account encrypted caches.
Result<std::filesystem::path> cache_root();
// The user's Downloads folder (XDG user dirs), falling back to ~/Downloads.
Result<std::filesystem::path> downloads_dir();

// "user@url" with both trimmed of Unicode white space, trailing "/" removed from the url
// and the url lower-cased (full Unicode lower-casing).
std::string account_key(std::string_view url, std::string_view user);
// MD5 of the account key as 32 lower-case hex digits: the account's cache folder name.
std::string account_folder_name(std::string_view url, std::string_view user);

// Creates the folder and its missing ancestors (mode 0777 before umask). The error is the
// system's description of what went wrong.
Result<void> make_dirs(const std::filesystem::path& dir);
