// The encrypted offline cache: one AES-256-GCM file per entry in an account's folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// The process-wide cache key, loaded from (or created in) the keychain once.
Result<std::array<std::uint8_t, 32>> load_cache_key();

// Never fails: a missing, damaged or foreign file, or an unusable key, reads as nothing.
std::optional<std::string> read_cache_entry(const std::filesystem::path& account_folder, std::string_view name);
Result<void> write_cache_entry(const std::filesystem::path& account_folder, std::string_view name, std::string_view bytes);

Result<Json> cache_get(Session& session, const std::string& name);
Result<Json> cache_put(Session& session, const std::string& name, const std::string& text);
Result<Json> cache_clear(Session& session);
Result<Json> cache_size(Session& session);
Result<Json> cache_move(Session& session, const std::string& from_url, const std::string& from_user,
                        const std::string& to_url, const std::string& to_user);
Result<Json> disk_space(Session& session);
