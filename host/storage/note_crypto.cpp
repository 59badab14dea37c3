/*
 * Decrypts and encrypts password-locked note content in the salted OpenSSL format. decrypt trims
 * white space, base64-decodes, checks the "Salted__" prefix and the block alignment, derives the
 * key and IV from the password and the 8 salt bytes, and runs one unpadded AES-256-CBC pass
 * through cbc. It then checks the padding, the marker and the UTF-8 itself. encrypt runs the same
 * steps in reverse with a fresh random salt. Key material and plaintext buffers are wiped with
 * OPENSSL_cleanse before they go out of scope.
 */
#include "storage/note_crypto.hpp"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <vector>

#include "storage/utf8_check.hpp"
#include "util/codec.hpp"

namespace {

// The first 8 bytes of the decoded content. The salt is the next 8, so the ciphertext starts at
// byte 16, one full block in.
constexpr std::string_view kSaltedPrefix = "Salted__";
// Note Station's own constant: a plaintext that does not start with it was decrypted with
// another password, even when the padding happened to look right.
constexpr std::string_view kMarker = "NoTeStAtIoNMaGic";
constexpr std::string_view kNotEncrypted = "This note's content is not in the encrypted format";
constexpr std::string_view kWrongPassword = "Wrong password";
// The AES block size, and also the largest padding value: a plaintext that is already a whole
// number of blocks gets a full block of 16 bytes of value 16.
constexpr std::size_t kBlock = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Wipes the derived key and IV when decrypt or encrypt returns, on every path out, including early
// failures.
struct NoteKeyGuard {
  NoteKey& k;
  ~NoteKeyGuard() {
    OPENSSL_cleanse(k.key.data(), k.key.size());
    OPENSSL_cleanse(k.iv.data(), k.iv.size());
  }
};

bool is_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

// Unicode white space, like the trim of the content's other readers.
std::string_view trim(std::string_view text) {
  // Text that is not valid UTF-8 is returned untrimmed, so the stepping below never walks a broken
  // sequence.
  if (!is_valid_utf8(text)) return text;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (prev == nullptr || !is_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

// One pass of AES-256-CBC without OpenSSL's own padding: decryption checks the padding
// itself so that every wrong password gives the same answer.
std::optional<std::string> cbc(bool encrypting, const NoteKey& k, std::string_view in) {
  if (in.size() > static_cast<std::size_t>(INT_MAX - kBlock)) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.key.data(), k.iv.data(), encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return std::nullopt;
  std::string out(in.size(), '\0');
  int len = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1)
    return std::nullopt;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1)
    return std::nullopt;
  return out;
}

}  // namespace

NoteKey note_key_from_password(std::string_view password, std::span<const std::uint8_t, 8> salt) {
  std::array<std::uint8_t, 48> derived{};
  std::array<std::uint8_t, 16> previous{};
  MdCtx ctx(EVP_MD_CTX_new());
  for (std::size_t round = 0; round < 3; ++round) {
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    if (round > 0) EVP_DigestUpdate(ctx.get(), previous.data(), previous.size());
    EVP_DigestUpdate(ctx.get(), password.data(), password.size());
    EVP_DigestUpdate(ctx.get(), salt.data(), salt.size());
    EVP_DigestFinal_ex(ctx.get(), previous.data(), &len);
    // Round r's 16-byte digest lands at bytes 16r to 16r+15. For example, round 2 fills bytes 32
    // to 47, which become the whole IV.
    std::copy(previous.begin(), previous.end(), derived.begin() + static_cast<std::ptrdiff_t>(round * 16));
  }
  NoteKey out{};
  std::copy_n(derived.begin(), 32, out.key.begin());
  std::copy_n(derived.begin() + 32, 16, out.iv.begin());
  OPENSSL_cleanse(derived.data(), derived.size());
  OPENSSL_cleanse(previous.data(), previous.size());
  return out;
}

Result<Json> decrypt(Session&, const std::string& content, const std::string& password) {
  auto decoded = base64_decode(trim(content));
  if (!decoded) return fail(std::string(kNotEncrypted));
  const std::vector<std::uint8_t>& bytes = *decoded;
  // Needs at least 32 bytes (the header block plus one cipher block) and a whole number of blocks.
  // For example, 40 decoded bytes fail as not encrypted, not as a wrong password.
  if (bytes.size() < 2 * kBlock || bytes.size() % kBlock != 0 ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), kSaltedPrefix.size()) != kSaltedPrefix)
    return fail(std::string(kNotEncrypted));

  NoteKey k = note_key_from_password(password, std::span<const std::uint8_t, 8>(bytes.data() + 8, 8));
  NoteKeyGuard guard{k};
  const std::string_view cipher(reinterpret_cast<const char*>(bytes.data()) + kBlock, bytes.size() - kBlock);
  auto plain = cbc(false, k, cipher);
  // cbc fails only on a library error, never on a wrong key. Even so, that failure is reported
  // with the same wrong-password text.
  if (!plain) return fail(std::string(kWrongPassword));

  // plain is never empty here, because the cipher is at least one block. For example, a last byte
  // of 0x03 needs the last three bytes all equal to 0x03; a value of 0, or one above 16, fails at
  // once.
  const auto pad = static_cast<unsigned char>(plain->back());
  bool padded = pad >= 1 && pad <= kBlock;
  for (std::size_t i = 0; padded && i < pad; ++i)
    padded = static_cast<unsigned char>((*plain)[plain->size() - 1 - i]) == pad;
  if (!padded) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return fail(std::string(kWrongPassword));
  }
  plain->resize(plain->size() - pad);
  // A wrong key can still give padding that passes (a last byte of 0x01 is enough). The marker
  // check is what turns such output away, and the UTF-8 check keeps the result usable as JSON
  // text.
  if (plain->size() < kMarker.size() || std::string_view(*plain).substr(0, kMarker.size()) != kMarker ||
      !is_valid_utf8(*plain)) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return fail(std::string(kWrongPassword));
  }
  return Json(plain->substr(kMarker.size()));
}

Result<Json> encrypt(Session&, const std::string& html, const std::string& password) {
  std::array<std::uint8_t, 8> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return fail("The system's random source failed");
  NoteKey k = note_key_from_password(password, salt);
  NoteKeyGuard guard{k};

  std::string plain;
  plain.reserve(kMarker.size() + html.size() + kBlock);
  plain.append(kMarker).append(html);
  // The padding is always 1 to 16 bytes. For example, 16 marker bytes plus 20 bytes of HTML make
  // 36; 36 % 16 = 4, so 12 bytes of value 12 are appended.
  const std::size_t pad = kBlock - plain.size() % kBlock;
  plain.append(pad, static_cast<char>(pad));
  auto cipher = cbc(true, k, plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!cipher) return fail("Could not encrypt the note");

  std::string out;
  out.reserve(kBlock + cipher->size());
  out.append(kSaltedPrefix).append(reinterpret_cast<const char*>(salt.data()), salt.size()).append(*cipher);
  return Json(base64_encode(out));
}
