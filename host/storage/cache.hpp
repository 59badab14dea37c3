// The encrypted offline cache: one AES-256-GCM file per entry in an account's folder,
// under one key that lives in the keychain.
//
// Thread-safety: everything here may be called from any thread (the cache commands run on
// the main thread, attachment previews on workers).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

using CacheKey = std::array<std::uint8_t, 32>;

// Loads the cache key from the keychain, or creates it there the first time, then keeps it
// in memory. The app uses one process-wide store (load_cache_key); a separate store with
// its own keychain entry lets tests watch a first creation.
class CacheKeyStore {
 public:
  explicit CacheKeyStore(std::string keychain_account = "cache-key") : account_(std::move(keychain_account)) {}
  CacheKeyStore(const CacheKeyStore&) = delete;
  CacheKeyStore& operator=(const CacheKeyStore&) = delete;
  ~CacheKeyStore();

  // Errors: the keychain's text; "The local cache key in your keychain is damaged".
  Result<CacheKey> load();

 private:
  const std::string account_;
  std::mutex mutex_;
  std::optional<CacheKey> key_;
};

// The process-wide cache key.
Result<CacheKey> load_cache_key();

// Never fails: a missing, damaged or foreign file, or an unusable key, reads as nothing.
std::optional<std::string> read_cache_entry(const std::filesystem::path& account_folder, std::string_view name);
// Errors: a cache key error; the errors of write_file_atomically. The previous file of the
// same name stays intact on failure.
Result<void> write_cache_entry(const std::filesystem::path& account_folder, std::string_view name,
                               std::string_view bytes);

// The file that holds an entry of an account's folder.
std::filesystem::path cache_entry_file(const std::filesystem::path& account_folder, std::string_view name);
// An entry as the page reads it: its text, or null when there is none or it is not UTF-8.
Json cache_text(const std::filesystem::path& account_folder, std::string_view name);

// One entry written as its bytes arrive: each piece is encrypted as it comes and goes
// straight to the entry's temporary file, the tag last, so a large entry is never held
// whole in memory. The entry replaces an older one of the same name only on commit();
// a writer dropped before that leaves the older one and no temporary file.
class CacheEntryWriter {
 public:
  // Errors: a cache key error; the errors of AtomicFile::create.
  static Result<CacheEntryWriter> create(const std::filesystem::path& account_folder, std::string_view name);
  CacheEntryWriter(CacheEntryWriter&&) noexcept;
  CacheEntryWriter& operator=(CacheEntryWriter&&) = delete;
  ~CacheEntryWriter();

  Result<void> write(std::string_view bytes);
  Result<void> commit();

  struct State;

 private:
  explicit CacheEntryWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The cache over the byte channel, as the page reads and writes its entries (an index of
// thousands of notes is megabytes, too large to carry well as JSON text). Each call names
// the account the entry belongs to: an entry
// meant for one account never lands in, nor is read from, another one's folder, whatever
// order the page's calls arrive in. Bytes in: encrypted as they arrive (CacheEntryWriter);
// errors as cache_put's, and "Not stored: another account is in use now". Bytes out: the
// entry's bytes, or null where cache_get gives null (also for another account); the page
// decodes them strictly as UTF-8 and takes bytes that are not as no entry, as cache_get
// does, so the text is checked once, on the way into a string, not twice.
Result<std::unique_ptr<ByteSink>> cache_entry_sink(Session& session, const std::string& name, const std::string& url,
                                                   const std::string& user);
Result<ByteReply> cache_entry_bytes(Session& session, const std::string& name, const std::string& url,
                                    const std::string& user);
// Whether (url, user) names the account whose cache is in use now.
bool is_account_in_use(Session& session, const std::string& url, const std::string& user);
inline constexpr std::uint64_t kMaxCacheEntry = std::uint64_t{256} << 20;
inline constexpr std::string_view kCacheEntryTooLarge = "Too large for this device's cache (over 256 MB)";

Result<Json> cache_get(Session& session, const std::string& name);
Result<Json> cache_put(Session& session, const std::string& name, const std::string& text);
Result<Json> cache_clear(Session& session);
Result<Json> cache_size(Session& session);
Result<Json> cache_move(Session& session, const std::string& from_url, const std::string& from_user,
                        const std::string& to_url, const std::string& to_user);
Result<Json> disk_space(Session& session);
