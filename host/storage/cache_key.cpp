#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "storage/cache.hpp"
#include "storage/keychain.hpp"
#include "util/codec.hpp"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs that are not two hex digits are skipped rather than refused, so a key that picked
// up stray characters in a keychain editor still opens the existing cache.
std::optional<CacheKey> parse_key(std::string_view text) {
  CacheKey key{};
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) continue;
    if (count < key.size()) key[count] = static_cast<std::uint8_t>(hi * 16 + lo);
    ++count;
  }
  if (count != key.size()) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

}  // namespace

CacheKeyStore::~CacheKeyStore() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

// The lock is held across the keychain calls on purpose: with two first callers at once,
// the second must wait and see the key the first one stored, never make a second key that
// would leave the first caller's files unreadable.
Result<CacheKey> CacheKeyStore::load() {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  auto stored = keychain_get(kKeychainService, account_);
  if (stored) {
    auto key = parse_key(*stored);
    OPENSSL_cleanse(stored->data(), stored->size());
    if (!key) return fail("The local cache key in your keychain is damaged");
    key_ = *key;
    OPENSSL_cleanse(key->data(), key->size());
    return *key_;
  }
  // Only a definite "no such entry" may create a key: a locked or unreachable keychain
  // that still holds the old key must not see it replaced.
  if (!stored.error().no_entry) return fail(stored.error().text);
  CacheKey fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return fail("The system's random source failed");
  std::string text = hex_lower(fresh);
  auto saved = keychain_set(kKeychainService, account_, text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!saved) {
    OPENSSL_cleanse(fresh.data(), fresh.size());
    return fail(saved.error().text);
  }
  key_ = fresh;
  OPENSSL_cleanse(fresh.data(), fresh.size());
  return *key_;
}

Result<CacheKey> load_cache_key() {
  // Never destroyed: worker threads may still read it while the process exits.
  static CacheKeyStore* store = new CacheKeyStore();
  return store->load();
}
