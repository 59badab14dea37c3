#include "storage/cache.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "storage/atomic_file.hpp"
#include "storage/paths.hpp"
#include "storage/unique_fd.hpp"
#include "storage/utf8_check.hpp"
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

// Reads the sealed part of an entry file (ciphertext ‖ tag, `size` bytes from `offset`) and
// decrypts it in place a slice at a time, each slice while it is still in the processor's
// cache from being read, so the entry costs little more than reading it. Nothing on a short
// file or a tag mismatch (altered, truncated, or written under another key).
std::optional<std::string> read_and_open(int fd, std::size_t offset, std::size_t size, const CacheKey& key,
                                         const unsigned char* nonce) {
  constexpr std::size_t kStep = std::size_t{1} << 20;
  const std::size_t length = size - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1;
  std::string out;
  // Reserving first matters: g++ 12's resize_and_overwrite sets a wrong length when it has
  // to grow a short string itself.
  out.reserve(size);
  out.resize_and_overwrite(size, [&](char* data, std::size_t n) {
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (ok && got < n) {
      const ssize_t r = ::pread(fd, data + got, std::min(kStep, n - got), static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      const std::size_t from = got;
      got += static_cast<std::size_t>(r);
      const std::size_t to = std::min(got, length);
      int len = 0;
      if (to > from)
        ok = EVP_DecryptUpdate(ctx.get(), bytes + from, &len, bytes + from, static_cast<int>(to - from)) == 1;
    }
    ok = ok && got == n;
    return got;
  });
  // The tag comparison inside DecryptFinal is constant-time.
  int len = 0;
  ok = ok &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                           reinterpret_cast<unsigned char*>(out.data()) + length) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &len) == 1;
  if (!ok) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

std::optional<std::string> read_cache_entry(const fs::path& account_folder, std::string_view name) {
  // A missing or unreadable file is no entry. The nonce is read apart from the rest, so the
  // rest decrypts in place into exactly the entry's bytes, with nothing to move afterwards.
  const UniqueFd fd(::open(entry_path(account_folder, name).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size < kNonceSize) return std::nullopt;
  auto key = load_cache_key();
  if (!key) return std::nullopt;
  KeyGuard guard{*key};
  std::array<unsigned char, kNonceSize> nonce{};
  if (size < kNonceSize + kTagSize || ::pread(fd.get(), nonce.data(), kNonceSize, 0) != kNonceSize) return std::nullopt;
  return read_and_open(fd.get(), kNonceSize, size - kNonceSize, *key, nonce.data());
}

struct CacheEntryWriter::State {
  AtomicFile file;
  CipherCtx ctx;
  std::string out;  // ciphertext on its way to the file
};

namespace {

constexpr std::string_view kEncryptFailed = "Could not encrypt the entry for this device's cache";
// Ciphertext goes to the file in pieces of this size: large enough that the writes cost
// what one write would, small enough that a 100 MB entry needs no second 100 MB.
constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

CacheEntryWriter::CacheEntryWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
CacheEntryWriter::CacheEntryWriter(CacheEntryWriter&&) noexcept = default;
CacheEntryWriter::~CacheEntryWriter() = default;

Result<CacheEntryWriter> CacheEntryWriter::create(const fs::path& account_folder, std::string_view name) {
  auto key = TRY(load_cache_key());
  KeyGuard guard{key};
  std::array<unsigned char, kNonceSize> nonce{};
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The context keeps its own expanded copy of the key and wipes it when freed.
  const bool ok = ctx && RAND_bytes(nonce.data(), kNonceSize) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1;
  if (!ok) return fail(std::string(kEncryptFailed));
  AtomicFile file = TRY(AtomicFile::create(entry_path(account_folder, name)));
  auto state = std::make_unique<State>(State{std::move(file), std::move(ctx), {}});
  TRY(state->file.write(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size())));
  return CacheEntryWriter(std::move(state));
}

Result<void> CacheEntryWriter::write(std::string_view bytes) {
  State& s = *state_;
  while (!bytes.empty()) {
    const std::size_t n = std::min(kPiece, bytes.size());
    // GCM is a stream cipher: the ciphertext is exactly as long as the plaintext.
    s.out.resize(n);
    int len = 0;
    if (EVP_EncryptUpdate(s.ctx.get(), reinterpret_cast<unsigned char*>(s.out.data()), &len, bytes_of(bytes),
                          static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(len) != n) {
      s.file.abort();
      return fail(std::string(kEncryptFailed));
    }
    TRY(s.file.write(s.out));
    bytes.remove_prefix(n);
  }
  return {};
}

Result<void> CacheEntryWriter::commit() {
  State& s = *state_;
  unsigned char tag[kTagSize];
  int len = 0;
  if (EVP_EncryptFinal_ex(s.ctx.get(), tag, &len) != 1 || len != 0 ||
      EVP_CIPHER_CTX_ctrl(s.ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    s.file.abort();
    return fail(std::string(kEncryptFailed));
  }
  TRY(s.file.write(std::string_view(reinterpret_cast<const char*>(tag), kTagSize)));
  return s.file.commit();
}

Result<void> write_cache_entry(const fs::path& account_folder, std::string_view name, std::string_view bytes) {
  CacheEntryWriter writer = TRY(CacheEntryWriter::create(account_folder, name));
  TRY(writer.write(bytes));
  return writer.commit();
}

fs::path cache_entry_file(const fs::path& account_folder, std::string_view name) {
  return entry_path(account_folder, name);
}

Json cache_text(const fs::path& account_folder, std::string_view name) {
  auto bytes = read_cache_entry(account_folder, name);
  if (!bytes || !is_valid_utf8(*bytes)) return nullptr;
  return Json(std::move(*bytes));
}

Result<Json> cache_get(Session& session, const std::string& name) {
  const auto folder = session.account_folder();
  if (!folder) return nullptr;
  return cache_text(*folder, name);
}

Result<Json> cache_put(Session& session, const std::string& name, const std::string& text) {
  const auto folder = session.account_folder();
  if (!folder) return fail("No account selected");
  TRY(write_cache_entry(*folder, name, text));
  return nullptr;
}

namespace {

class CacheEntrySink : public ByteSink {
 public:
  explicit CacheEntrySink(CacheEntryWriter writer) : writer_(std::move(writer)) {}
  Result<void> write(std::string_view bytes) override { return writer_.write(bytes); }
  Result<Json> commit() override {
    TRY(writer_.commit());
    return nullptr;
  }

 private:
  CacheEntryWriter writer_;
};

// The session's account folder when it is the one of (url, user); nothing otherwise.
Result<std::optional<fs::path>> folder_of(Session& session, const std::string& url, const std::string& user) {
  const auto folder = session.account_folder();
  if (!folder) return std::optional<fs::path>{};
  const fs::path expected = TRY(cache_root()) / account_folder_name(url, user);
  if (*folder != expected) return fail("Not stored: another account is in use now");
  return folder;
}

}  // namespace

bool is_account_in_use(Session& session, const std::string& url, const std::string& user) {
  const auto folder = folder_of(session, url, user);
  return folder && *folder;
}

Result<std::unique_ptr<ByteSink>> cache_entry_sink(Session& session, const std::string& name, const std::string& url,
                                                   const std::string& user) {
  const auto folder = TRY(folder_of(session, url, user));
  if (!folder) return fail("No account selected");
  return std::make_unique<CacheEntrySink>(TRY(CacheEntryWriter::create(*folder, name)));
}

Result<ByteReply> cache_entry_bytes(Session& session, const std::string& name, const std::string& url,
                                    const std::string& user) {
  const auto folder = folder_of(session, url, user);
  if (!folder || !*folder) return ByteReply(Json(nullptr));
  auto bytes = read_cache_entry(**folder, name);
  if (!bytes) return ByteReply(Json(nullptr));
  return ByteReply(OutgoingBytes{"text/plain; charset=utf-8", std::move(*bytes)});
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
