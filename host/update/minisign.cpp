/*
 * Parses minisign keys and signatures and checks a package file against them with OpenSSL's
 * Ed25519. Every key form is reduced to one base64 key line that decodes to 42 bytes: a two-byte
 * "Ed" tag, an eight-byte key id and the 32-byte key. A signature file gives a 74-byte main line
 * (tag, key id, 64-byte signature) and a 64-byte global signature. verify_minisign matches the key
 * ids, verifies the main signature over the file's BLAKE2b-512 digest or over the file itself,
 * then verifies the global signature over the main signature followed by the trusted comment.
 */
#include "update/minisign.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "util/codec.hpp"

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Each pread asks for 1 MiB.
constexpr std::size_t kChunk = 1 << 20;

constexpr const char* kBadKey = "The update key of this build is not a minisign public key";
constexpr const char* kBadSignature = "The update's signature could not be read";
constexpr const char* kMismatch = "The update's signature does not match the package";

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Splits into lines, dropping a "\r" before each "\n" (a file that went through Windows).
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final "\n" adds no empty last line, but inner blank lines are kept, so indexes match line
  // positions in the file.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The key line: "Ed", the key id, the Ed25519 key.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
  // 42 bytes = 2 tag bytes + 8 key id bytes + 32 key bytes.
  auto bytes = base64_decode(trim(line));
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(kBadKey);
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> key_from_file_text(std::string_view text) {
  const auto lines = lines_of(text);
  // Only the first two lines are used: the one after the untrusted comment holds the key.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(kBadKey);
  return key_from_line(lines[1]);
}

bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  // The raw key is wrapped as an OpenSSL key on each call; a failed allocation counts as a failed
  // verification.
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 in OpenSSL takes no digest and is verified only in one shot, so the whole message must
  // be in memory.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::string read_error() { return std::string("The downloaded update could not be read: ") + std::strerror(errno); }

// Feeds the file to `take` in chunks, from offset 0 through the descriptor.
template <class Take>
Result<void> read_all(int fd, Take take) {
  std::vector<std::uint8_t> chunk(kChunk);
  for (off_t offset = 0;;) {
    // pread reads from offset 0 whatever the descriptor's position, which the download left at the
    // end, and it does not move that position.
    const ssize_t n = pread(fd, chunk.data(), chunk.size(), offset);
    // An interrupted read is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_error());
    if (n == 0) return {};
    if (!take(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n))))
      return fail("The downloaded update could not be read: out of memory");
    offset += n;
  }
}

Result<std::vector<std::uint8_t>> blake2b_512(int fd) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return fail("The downloaded update could not be read: BLAKE2b is unavailable");
  TRY(read_all(fd, [&](std::span<const std::uint8_t> piece) {
    return EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  }));
  std::vector<std::uint8_t> digest(64);
  unsigned int size = 0;
  // BLAKE2b-512 always yields 64 bytes; any other size is refused.
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != 64)
    return fail("The downloaded update could not be read: BLAKE2b failed");
  return digest;
}

Result<std::vector<std::uint8_t>> whole_file(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(read_error());
  std::vector<std::uint8_t> bytes;
  // The reserve is only a hint: reading goes on until end of file, whatever size fstat reported.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  TRY(read_all(fd, [&](std::span<const std::uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
  }));
  return bytes;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  text = trim(text);
  // Forms are tried in order: the file text, then a bare key line, and anything else is taken as
  // the whole file encoded in base64 and parsed as file text.
  if (text.starts_with(kUntrustedPrefix)) return key_from_file_text(text);
  if (text.starts_with("RW")) return key_from_line(text);
  auto file = base64_decode(text);
  if (!file) return fail(kBadKey);
  return key_from_file_text(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  // Lines are untrusted comment, main signature, trusted comment, global signature; any lines past
  // the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail(kBadSignature);
  auto main = base64_decode(trim(lines[1]));
  auto global = base64_decode(trim(lines[3]));
  // 74 bytes = 2 tag bytes + 8 key id bytes + 64 signature bytes; the global line is the bare
  // 64-byte signature.
  if (!main || main->size() != 74 || !global || global->size() != 64) return fail(kBadSignature);
  MinisignSignature sig;
  const std::string_view algorithm(reinterpret_cast<const char*>(main->data()), 2);
  // "ED" means the signature covers the file's BLAKE2b-512 digest, "Ed" the file itself; any other
  // tag is refused.
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail(kBadSignature);
  }
  std::memcpy(sig.key_id.data(), main->data() + 2, 8);
  std::memcpy(sig.signature.data(), main->data() + 10, 64);
  // The comment is kept byte for byte after its prefix, trailing spaces included, because the
  // global signature covers exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, int fd) {
  // A key id mismatch is reported before any of the file is read.
  if (sig.key_id != key.key_id) return fail("The update is signed with another key");
  // The global signature binds the trusted comment to this very signature; minisign checks
  // it after the file, and so do we, so each failure keeps its own text.
  const auto message = sig.prehashed ? TRY(blake2b_512(fd)) : TRY(whole_file(fd));
  if (!ed25519_verify(key, sig.signature, message)) return fail(kMismatch);
  // The global message is the 64 main signature bytes followed by the trusted comment's bytes.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key, sig.global_signature, global)) return fail("The update's signature is not valid");
  return {};
}
