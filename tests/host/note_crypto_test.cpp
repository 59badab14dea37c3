// Locked-note content against the real peer: OpenSSL's own `enc -aes-256-cbc -md md5`,
// which is what Note Station's format is.
#include "storage/note_crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kit.hpp"
#include "util/codec.hpp"

namespace {

using kit::run_process;
using kit::RunResult;

constexpr std::string_view kMarker = "NoTeStAtIoNMaGic";
constexpr std::string_view kNotEncrypted = "This note's content is not in the encrypted format";

std::string decrypt_text(const std::string& content, const std::string& password) {
  Session session;
  auto result = decrypt(session, content, password);
  return result ? result->get<std::string>() : "error: " + result.error();
}

std::string encrypt_text(const std::string& html, const std::string& password) {
  Session session;
  auto result = encrypt(session, html, password);
  EXPECT_TRUE(result) << result.error();
  return result ? result->get<std::string>() : std::string();
}

// Runs `openssl enc` with the password in the environment, never on the command line.
RunResult openssl_enc(const std::vector<std::string>& args, const std::string& input, const std::string& password) {
  std::vector<std::string> argv = {"openssl", "enc", "-aes-256-cbc", "-md", "md5", "-pass", "env:QB_NOTE_PASSWORD"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, input, {{"QB_NOTE_PASSWORD", password}});
}

TEST(NoteKey, MatchesOpenSslBytesToKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "0000000000000000"},
      {"secret", "0102030405060708"},
      {"pässwörd ✓", "ffeeddccbbaa9988"},
      {std::string(100, 'x'), "7a7a7a7a7a7a7a7a"},
  };
  for (const auto& [password, salt_hex] : cases) {
    const auto salt = hex_decode(salt_hex).value();
    const NoteKey ours = note_key_from_password(password, std::span<const std::uint8_t, 8>(salt.data(), 8));
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt.data(),
                             reinterpret_cast<const unsigned char*>(password.data()), static_cast<int>(password.size()),
                             1, key.data(), iv.data()),
              32);
    EXPECT_EQ(hex_lower(ours.key), hex_lower(key)) << password;
    EXPECT_EQ(hex_lower(ours.iv), hex_lower(iv)) << password;
  }
}

TEST(NoteCrypto, OpenSslDecryptsWhatEncryptWrites) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>Hello</p>", "secret"},
      {"", "pw"},
      {"exactly sixteen!", "aligned"},  // marker + 16 bytes: a full padding block follows
      {"<p>Grüße 日本語 🙂</p>", "pässwörd"},
      {std::string(5000, 'a') + "<br>", " spaces around "},
  };
  for (const auto& [html, password] : cases) {
    const std::string content = encrypt_text(html, password);
    EXPECT_EQ(content.find_first_of("\r\n"), std::string::npos);
    const auto decoded = base64_decode(content).value();
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + 8), "Salted__");
    const auto plain = openssl_enc({"-d"}, std::string(decoded.begin(), decoded.end()), password);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, std::string(kMarker) + html);
  }
}

TEST(NoteCrypto, DecryptOpensWhatOpenSslWrites) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>From the NAS</p>", "secret"},
      {"", "x"},
      {"<p>Ünïcödé</p>", "pässwörd"},
      {std::string("<p>a\0b</p>", 10), "nul inside"},
  };
  for (const auto& [html, password] : cases) {
    const auto cipher = openssl_enc({"-e", "-a", "-A"}, std::string(kMarker) + html, password);
    ASSERT_EQ(cipher.status, 0) << cipher.err;
    EXPECT_EQ(decrypt_text(cipher.out, password), html);
    // Surrounding line breaks are how the content often arrives; they do not matter.
    EXPECT_EQ(decrypt_text("\n" + cipher.out + "\r\n", password), html);
    EXPECT_EQ(decrypt_text(cipher.out, password + "x"), "error: Wrong password");
  }
}

TEST(NoteCrypto, EmptyNoteHasTwoBlocksAndFreshSalt) {
  const std::string first = encrypt_text("", "pw");
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(base64_decode(first).value().size(), 48u);
  EXPECT_EQ(decrypt_text(first, "pw"), "");
  EXPECT_NE(encrypt_text("", "pw"), first);
}

TEST(NoteCrypto, RightPasswordWithoutMarkerIsWrongPassword) {
  const auto cipher = openssl_enc({"-e", "-a", "-A"}, "<p>no marker here</p>", "secret");
  ASSERT_EQ(cipher.status, 0) << cipher.err;
  EXPECT_EQ(decrypt_text(cipher.out, "secret"), "error: Wrong password");
  // Right marker but not UTF-8 after it: a wrong-password decryption can look like this.
  const auto binary = openssl_enc({"-e", "-a", "-A"}, std::string(kMarker) + "\xff\xfe", "secret");
  EXPECT_EQ(decrypt_text(binary.out, "secret"), "error: Wrong password");
}

TEST(NoteCrypto, RefusesWhatIsNotTheEncryptedFormat) {
  const std::string good = encrypt_text("<p>x</p>", "pw");
  const std::string salted16 = base64_encode(std::string_view("Salted__12345678"));
  const std::string not_salted = base64_encode(std::string("Pepper__12345678") + std::string(32, 'a'));
  const std::string ragged = base64_encode(std::string("Salted__12345678") + std::string(20, 'a'));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {"<p>plain html</p>", "not base64"},
      {good.substr(0, 20) + "\n" + good.substr(20), "line break inside"},
      {good.substr(0, good.size() - 1), "padding cut off"},
      {good.substr(0, good.size() - 4), "truncated by a block of text"},
      {std::string(good).replace(3, 1, "-"), "URL-safe alphabet"},
      {salted16, "header and salt only"},
      {not_salted, "no Salted__ prefix"},
      {ragged, "ciphertext not whole blocks"},
  };
  for (const auto& [content, why] : cases)
    EXPECT_EQ(decrypt_text(content, "pw"), "error: " + std::string(kNotEncrypted)) << why;
}

}  // namespace
