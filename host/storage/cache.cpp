#include "storage/cache.hpp"

#include <fcntl.h>
#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "storage/atomic_file.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Zeroes the key copy on every path out of a scope.
struct KeyGuard {
  CacheKey& key;
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

fs::path entry_path(const fs::path& folder, std::string_view name) { return folder / (md5_hex(name) + ".bin"); }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// nonce ‖ ciphertext ‖ tag, all in one buffer so a large entry is never copied twice.
std::optional<std::string> seal(const CacheKey& key, std::string_view plain) {
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  if (RAND_bytes(bytes_of(out), kNonceSize) != 1) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes_of(out)) != 1)
    return std::nullopt;
  unsigned char* cipher = bytes_of(out) + kNonceSize;
  // EVP takes int lengths; feed large entries in slices.
  constexpr std::size_t kSlice = 1 << 30;
  for (std::size_t done = 0; done < plain.size(); done += kSlice) {
    const std::size_t n = std::min(kSlice, plain.size() - done);
    if (EVP_EncryptUpdate(ctx.get(), cipher + done, &len, bytes_of(plain) + done, static_cast<int>(n)) != 1)
      return std::nullopt;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> open_sealed(const CacheKey& key, std::string_view file) {
  const std::string_view nonce = file.substr(0, kNonceSize);
  const std::string_view cipher = file.substr(kNonceSize, file.size() - kNonceSize - kTagSize);
  std::string tag(file.substr(file.size() - kTagSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1)
    return std::nullopt;
  std::string plain(cipher.size(), '\0');
  int len = 0;
  constexpr std::size_t kSlice = 1 << 30;
  for (std::size_t done = 0; done < cipher.size(); done += kSlice) {
    const std::size_t n = std::min(kSlice, cipher.size() - done);
    if (EVP_DecryptUpdate(ctx.get(), bytes_of(plain) + done, &len, bytes_of(cipher) + done, static_cast<int>(n)) != 1)
      return std::nullopt;
  }
  // The tag comparison inside DecryptFinal is constant-time; a mismatch means altered,
  // truncated or written under another key, and the plaintext is thrown away.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes_of(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + plain.size(), &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> read_cache_entry(const fs::path& account_folder, std::string_view name) {
  const auto file = read_file(entry_path(account_folder, name));
  if (!file || !*file) return std::nullopt;
  const std::string& bytes = **file;
  if (bytes.size() < kNonceSize) return std::nullopt;
  auto key = load_cache_key();
  if (!key) return std::nullopt;
  KeyGuard guard{*key};
  if (bytes.size() < kNonceSize + kTagSize) return std::nullopt;
  return open_sealed(*key, bytes);
}

Result<void> write_cache_entry(const fs::path& account_folder, std::string_view name, std::string_view bytes) {
  const fs::path path = entry_path(account_folder, name);
  auto key = TRY(load_cache_key());
  KeyGuard guard{key};
  auto sealed = seal(key, bytes);
  if (!sealed) return fail("Could not encrypt the entry for this device's cache");
  return write_file_atomically(path, *sealed);
}

Result<Json> cache_get(Session& session, const std::string& name) {
  const auto folder = session.account_folder();
  if (!folder) return nullptr;
  auto bytes = read_cache_entry(*folder, name);
  if (!bytes || !g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) return nullptr;
  return Json(std::move(*bytes));
}

Result<Json> cache_put(Session& session, const std::string& name, const std::string& text) {
  const auto folder = session.account_folder();
  if (!folder) return fail("No account selected");
  TRY(write_cache_entry(*folder, name, text));
  return nullptr;
}

Result<Json> cache_clear(Session& session) {
  const auto folder = session.account_folder();
  if (!folder) return fail("No account selected");
  std::error_code error;
  fs::remove_all(*folder, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(error.message());
  return nullptr;
}

Result<Json> cache_size(Session& session) {
  const auto folder = session.account_folder();
  std::uint64_t total = 0;
  if (!folder) return total;
  std::error_code error;
  // The error_code forms throughout: the throwing iterator would turn a folder removed
  // mid-listing into an exception.
  for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code size_error;
    const auto size = it->file_size(size_error);
    if (!size_error) total += size;
  }
  return total;
}

Result<Json> cache_move(Session&, const std::string& from_url, const std::string& from_user, const std::string& to_url,
                        const std::string& to_user) {
  const fs::path root = TRY(cache_root());
  const fs::path source = root / account_folder_name(from_url, from_user);
  const fs::path target = root / account_folder_name(to_url, to_user);
  if (source == target) return false;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(source, error))) return false;
  if (fs::exists(fs::symlink_status(target, error))) return false;
  // NOREPLACE closes the gap between the check and the rename: a plain rename would
  // silently replace an empty target folder created meanwhile.
  int moved = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  // File systems without NOREPLACE still get the checked rename.
  if (moved != 0 && errno == EINVAL) moved = ::rename(source.c_str(), target.c_str());
  if (moved != 0) {
    const int err = errno;
    if (err == EEXIST) return false;
    return fail(std::strerror(err));
  }
  sync_folder(root);
  return true;
}

Result<Json> disk_space(Session&) {
  const auto root = cache_root();
  if (!root) return nullptr;
  (void)make_dirs(*root);
  struct statvfs stats {};
  if (::statvfs(root->c_str(), &stats) != 0) return nullptr;
  const std::uint64_t fragment = stats.f_frsize;
  return Json::array({fragment * stats.f_bavail, fragment * stats.f_blocks});
}
