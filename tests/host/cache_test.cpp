// The encrypted cache through host-call, against a private gnome-keyring, with the entry
// files read and damaged directly on disk.
#include "storage/cache.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>

#include "kit.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

using kit::HostCall;
using kit::PrivateKeyring;

// Success with nothing to return. cache_get gives the same reply when it has no readable entry, so
// a missing, damaged or foreign entry all read as this.
const Json kOk = {{"ok", nullptr}};

Json use(const std::string& url, const std::string& user) {
  return {{"cmd", "use_account"}, {"args", {{"url", url}, {"user", user}, {"ticket", 1}}}};
}
Json put(const std::string& name, const std::string& text) {
  return {{"cmd", "cache_put"}, {"args", {{"name", name}, {"text", text}}}};
}
Json get(const std::string& name) { return {{"cmd", "cache_get"}, {"args", {{"name", name}}}}; }
Json bare(const std::string& cmd) { return {{"cmd", cmd}, {"args", Json::object()}}; }

// Reads the whole file in binary, so NUL bytes and invalid UTF-8 come back unchanged.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// trunc replaces the file's whole content, so each damaged copy is written over the last one.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The layout as a reader outside the app would take it: nonce, ciphertext, tag; no AAD.
std::optional<std::string> gcm_open(const std::string& key_hex, const std::string& file) {
  const auto key = hex_decode(key_hex).value();
  // 28 bytes is a 12-byte nonce plus a 16-byte tag, and anything shorter cannot hold both.
  if (file.size() < 28) return std::nullopt;
  // The plaintext length is the file size minus 28; for example, a 33-byte file holds 5 bytes of
  // text.
  std::string plain(file.size() - 28, '\0');
  std::string tag = file.substr(file.size() - 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // AES-256-GCM uses the first 12 bytes as the IV, which is GCM's default IV length, so no length
  // is set. The tag must be set before Final, which checks it; any changed byte makes Final fail
  // and the function returns nullopt.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(),
                               reinterpret_cast<const unsigned char*>(file.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              reinterpret_cast<const unsigned char*>(file.data() + 12),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  // The context is freed on both paths, because ok only records whether every step succeeded.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// Writes the same layout gcm_open reads, with a random 12-byte nonce, so a test can plant a file
// made under any key.
std::string gcm_seal(const std::string& key_hex, const std::string& plain) {
  const auto key = hex_decode(key_hex).value();
  // The buffer is 12 + text + 16 bytes; for "[1,2]" that is 33.
  std::string out(12 + plain.size() + 16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), reinterpret_cast<unsigned char*>(out.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + 12, &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + 12 + len, &len);
  // The tag goes straight after the ciphertext, in the last 16 bytes.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

struct CacheTest : ::testing::Test {
  std::unique_ptr<PrivateKeyring> k;
  // Each test starts its own private keyring, so keys and cache files never carry over from one
  // test to the next.
  void SetUp() override { k = PrivateKeyring::start(); }
  fs::path root() const { return k->data_dir() / "cache"; }
  fs::path folder(const std::string& url, const std::string& user) const {
    // There is one folder per account. MoveOnlyIntoAFreeNameAndNeverMerges shows that differently
    // spelled URLs can map to the same folder name.
    return root() / account_folder_name(url, user);
  }
  fs::path entry(const std::string& url, const std::string& user, const std::string& name) const {
    // Entry files are named by the MD5 hex of the entry name plus .bin, so names like "draft:1"
    // never appear on disk.
    return folder(url, user) / (md5_hex(name) + ".bin");
  }
};

TEST_F(CacheTest, EntryIsNonceCiphertextTagUnderTheKeychainKey) {
  REQUIRE_PRIVATE_KEYRING(k);
  auto host = k->session();
  ASSERT_EQ(host->call("use_account", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}), kOk);
  ASSERT_EQ(host->call("cache_put", {{"name", "draft:1"}, {"text", ""}}), kOk);
  // Empty text still makes a 28-byte file, holding the nonce and tag with no ciphertext.
  EXPECT_EQ(fs::file_size(entry("nas", "me", "draft:1")), 28u);
  EXPECT_EQ(host->call("cache_get", {{"name", "draft:1"}}), Json({{"ok", ""}})) << "empty text is not null";

  const std::string text = "<p>Grüße</p>";
  ASSERT_EQ(host->call("cache_put", {{"name", "note:7"}, {"text", text}}), kOk);
  const std::string first = read_bytes(entry("nas", "me", "note:7"));
  ASSERT_EQ(host->call("cache_put", {{"name", "note:7"}, {"text", text}}), kOk);
  const std::string second = read_bytes(entry("nas", "me", "note:7"));
  // The same text is written twice and the first 12 bytes differ, so the nonce comes fresh with
  // each write rather than from the text or the name.
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12)) << "a fresh nonce per write";

  const auto key = k->lookup("Quillberry", "cache-key");
  ASSERT_TRUE(key);
  // The key is stored as 64 hex digits, which is 32 bytes, the key size of AES-256.
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(gcm_open(*key, first), text);
  EXPECT_EQ(gcm_open(*key, second), text);
  // The readable part of the text does not appear anywhere in the file.
  EXPECT_EQ(first.find("Gr"), std::string::npos);
}

TEST_F(CacheTest, EveryLengthRoundTripsAndTheFileIs28BytesLonger) {
  REQUIRE_PRIVATE_KEYRING(k);
  auto host = k->session();
  ASSERT_EQ(host->call("use_account", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}), kOk);
  // Around the short-string limit of the standard library, and a large photo preview.
  for (std::size_t length : {1, 15, 16, 17, 29, 30, 31, 4096, 3 << 20}) {
    std::string text(length, 'a');
    // Cycling a to z makes neighbouring bytes differ, so a misplaced or reordered block would show
    // up in the round trip.
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string name = "note:" + std::to_string(length);
    ASSERT_EQ(host->call("cache_put", {{"name", name}, {"text", text}}), kOk);
    // Each file is its text length plus 28; for example, 4096 bytes of text gives a 4124-byte
    // file.
    EXPECT_EQ(fs::file_size(entry("nas", "me", name)), length + 28);
    EXPECT_EQ(host->call("cache_get", {{"name", name}}), Json({{"ok", text}})) << length;
  }
  const std::string with_nul("a\0b", 3);
  ASSERT_EQ(host->call("cache_put", {{"name", "nul"}, {"text", with_nul}}), kOk);
  EXPECT_EQ(host->call("cache_get", {{"name", "nul"}}), Json({{"ok", with_nul}})) << "NUL is text too";
}

TEST_F(CacheTest, EveryFlippedByteReadsAsNothing) {
  REQUIRE_PRIVATE_KEYRING(k);
  auto host = k->session();
  ASSERT_EQ(host->call("use_account", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}), kOk);
  ASSERT_EQ(host->call("cache_put", {{"name", "index"}, {"text", "[1,2]"}}), kOk);
  const fs::path path = entry("nas", "me", "index");
  const std::string good = read_bytes(path);
  // Flips one bit in every byte in turn, across nonce, ciphertext and tag. Each damaged file must
  // read as nothing, never as altered text.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    write_bytes(path, bad);
    EXPECT_EQ(host->call("cache_get", {{"name", "index"}}), kOk) << "byte " << i;
  }
  // Restoring the original bytes shows that the failed reads did not remove or replace the entry.
  write_bytes(path, good);
  EXPECT_EQ(host->call("cache_get", {{"name", "index"}}), Json({{"ok", "[1,2]"}}));
}

TEST_F(CacheTest, TruncatedForeignOrOddFilesReadAsNothing) {
  REQUIRE_PRIVATE_KEYRING(k);
  auto host = k->session();
  ASSERT_EQ(host->call("use_account", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}), kOk);
  ASSERT_EQ(host->call("cache_put", {{"name", "index"}, {"text", "[1,2]"}}), kOk);
  const fs::path path = entry("nas", "me", "index");
  const std::string good = read_bytes(path);
  const std::string key = *k->lookup("Quillberry", "cache-key");
  // A key of the right length that is not the stored one.
  std::string other_key(64, '7');
  // Each case replaces the entry's file. Sizes 11 and 27 fall below the nonce alone and below
  // nonce plus tag respectively.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {good.substr(0, 11), "shorter than a nonce"},
      {good.substr(0, 27), "shorter than nonce and tag"},
      {good.substr(0, good.size() - 1), "last byte missing"},
      {good + "x", "a byte too many"},
      {gcm_seal(other_key, "[1,2]"), "written under another key"},
      {gcm_seal(key, "\xff\xfe"), "right key, not UTF-8"},
  };
  for (const auto& [bytes, why] : cases) {
    write_bytes(path, bytes);
    EXPECT_EQ(host->call("cache_get", {{"name", "index"}}), kOk) << why;
  }
  // A directory in the entry file's place must also read as nothing rather than fail.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(host->call("cache_get", {{"name", "index"}}), kOk) << "a folder in the entry's place";
}

TEST_F(CacheTest, WithoutAnAccountNothingIsWritten) {
  REQUIRE_PRIVATE_KEYRING(k);
  // Without use_account, get reads nothing, put and clear fail, and size reports zero.
  EXPECT_EQ(
      k->host_call({get("index"), put("index", "x"), bare("cache_clear"), bare("cache_size")}),
      std::vector<Json>({kOk, {{"error", "No account selected"}}, {{"error", "No account selected"}}, {{"ok", 0}}}));
  // The cache root does not exist either, so not even an empty folder was created.
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_FALSE(k->lookup("Quillberry", "cache-key")) << "no key is made for nothing";
}

TEST_F(CacheTest, SizeCountsTheFilesAndClearRemovesOnlyThatAccount) {
  REQUIRE_PRIVATE_KEYRING(k);
  // Reply indices: 3 is the size before any writes for me, 6 the size after two writes, 7 the
  // clear, 8 the size after it, 9 a get after the clear, 10 a second clear, and 12 the get for
  // other.
  const auto replies = k->host_call({use("nas", "other"), put("index", "keep me"), use("nas", "me"), bare("cache_size"),
                                     put("index", "12345"), put("note:1", std::string(1000, 'n')), bare("cache_size"),
                                     bare("cache_clear"), bare("cache_size"), get("index"), bare("cache_clear"),
                                     use("nas", "other"), get("index")});
  EXPECT_EQ(replies[3], Json({{"ok", 0}}));
  // The sizes are file sizes, each text length plus 28: 33 + 1028 = 1061.
  EXPECT_EQ(replies[6], Json({{"ok", (28 + 5) + (28 + 1000)}}));
  EXPECT_EQ(replies[7], kOk);
  EXPECT_EQ(replies[8], Json({{"ok", 0}}));
  EXPECT_EQ(replies[9], kOk);
  EXPECT_EQ(replies[10], kOk) << "clearing a folder that is gone succeeds";
  EXPECT_EQ(replies[12], Json({{"ok", "keep me"}}));
  EXPECT_FALSE(fs::exists(folder("nas", "me")));
}

TEST_F(CacheTest, MoveOnlyIntoAFreeNameAndNeverMerges) {
  REQUIRE_PRIVATE_KEYRING(k);
  ASSERT_EQ(k->host_call({use("nas", "a"), put("index", "A"), use("nas", "b"), put("index", "B")}).back(), kOk);
  auto move = [&](const std::string& from_url, const std::string& from_user, const std::string& to_url,
                  const std::string& to_user) {
    return k->call("cache_move",
                   {{"fromUrl", from_url}, {"fromUser", from_user}, {"toUrl", to_url}, {"toUser", to_user}});
  };
  const Json no = {{"ok", false}};
  EXPECT_EQ(move("nas", "a", "nas", "b"), no) << "target exists";
  // " NAS// " normalises to the same folder as "nas", so this move would be onto itself.
  EXPECT_EQ(move("nas", "a", " NAS// ", "a"), no) << "same account after normalising";
  EXPECT_EQ(move("nas", "nobody", "nas", "c"), no) << "source missing";
  EXPECT_EQ(k->host_call({use("nas", "a"), get("index"), use("nas", "b"), get("index")}),
            std::vector<Json>({kOk, {{"ok", "A"}}, kOk, {{"ok", "B"}}}));

  // A URL with scheme and trailing slash is a different account from "nas", so the move succeeds.
  // The later read uses the URL without the slash and still finds the entry.
  EXPECT_EQ(move("nas", "a", "https://nas.example/", "a"), Json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(folder("nas", "a")));
  EXPECT_EQ(k->host_call({use("https://nas.example", "a"), get("index")}).back(), Json({{"ok", "A"}}));
}

TEST_F(CacheTest, DiskSpaceOnAFreshInstall) {
  REQUIRE_PRIVATE_KEYRING(k);
  // disk_space answers [free, total] in bytes, and calling it creates the cache root.
  const Json reply = k->call("disk_space");
  ASSERT_TRUE(reply["ok"].is_array()) << reply;
  EXPECT_TRUE(fs::is_directory(root()));
  const auto free_bytes = reply["ok"][0].get<std::uint64_t>();
  const auto total_bytes = reply["ok"][1].get<std::uint64_t>();
  EXPECT_GT(total_bytes, 0u);
  EXPECT_LE(free_bytes, total_bytes);
}

TEST_F(CacheTest, ALostKeyIsReplacedOnlyAtTheNextStart) {
  REQUIRE_PRIVATE_KEYRING(k);
  auto host = k->session();
  ASSERT_EQ(host->call("use_account", {{"url", "nas"}, {"user", "me"}, {"ticket", 1}}), kOk);
  ASSERT_EQ(host->call("cache_put", {{"name", "index"}, {"text", "old"}}), kOk);
  // Deletes the key from the keyring while the session is still running.
  ASSERT_EQ(k->run({"secret-tool", "clear", "service", "Quillberry", "username", "cache-key"}).status, 0);
  // The running program keeps the key it loaded.
  ASSERT_EQ(host->call("cache_put", {{"name", "drafts"}, {"text", "[\"1\"]"}}), kOk);
  // The running host still reads with the key it loaded and writes no replacement key.
  EXPECT_EQ(host->call("cache_get", {{"name", "index"}}), Json({{"ok", "old"}}));
  EXPECT_FALSE(k->lookup("Quillberry", "cache-key"));
  host.reset();

  // A new process finds no key, so the old entry can no longer be read and reads as nothing; a new
  // key is made for the next write.
  EXPECT_EQ(k->host_call({use("nas", "me"), get("index"), put("index", "new"), get("index")}),
            std::vector<Json>({kOk, kOk, kOk, {{"ok", "new"}}}));
  EXPECT_TRUE(k->lookup("Quillberry", "cache-key"));
}

TEST_F(CacheTest, ARefusedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  REQUIRE_PRIVATE_KEYRING(k);
  ASSERT_EQ(k->host_call({use("nas", "me"), put("index", "small")}).back(), kOk);
  // A file size limit refuses the write even to root, which a read-only folder would not.
  std::string input = to_json_text(use("nas", "me")) + "\n" + to_json_text(put("index", std::string(8192, 'x'))) + "\n";
  // ulimit -f 4 caps written files at four blocks, far below the 8220-byte entry. Ignoring SIGXFSZ
  // makes the oversized write fail with an error instead of killing the process.
  const auto r = k->run({"bash", "-c", "ulimit -f 4 && trap '' XFSZ && exec \"$0\"", kit::host_call_path()}, input);
  EXPECT_NE(r.out.find(R"({"error":"Could not save on this device: File too large"})"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(k->host_call({use("nas", "me"), get("index")}).back(), Json({{"ok", "small"}}));
  // Only .bin files remain, so the failed write left no temporary file behind.
  for (const auto& file : fs::directory_iterator(folder("nas", "me")))
    EXPECT_EQ(file.path().extension(), ".bin") << file.path();
}

// Entries too large for JSON text go over the byte channel, encrypted as they arrive into
// the same files; each names its account, so a write meant for one account never lands in
// another's folder, and a write stopped half-way leaves the previous entry.
TEST_F(CacheTest, EntriesOverTheByteChannelAreTheSameFilesBoundToTheirAccount) {
  REQUIRE_PRIVATE_KEYRING(k);
  std::string text;
  // Repeats a record containing multibyte text until it passes 3 MiB plus 5 bytes, so the body
  // spans several 1 MiB pieces and the last piece is short.
  while (text.size() < (3u << 20) + 5)
    text += "{\"title\":\"Grüße aus Lisboa\",\"n\":" + std::to_string(text.size()) + "},";
  const Json mine = {{"name", "index"}, {"url", "nas"}, {"user", "me"}};
  const Json theirs = {{"name", "index"}, {"url", "other"}, {"user", "me"}};
  const Json bytes_of_text = {{"type", "text/plain; charset=utf-8"}, {"base64", base64_encode(text)}};
  // Reply indices: 1 is the streamed put, 2 a text get, 3 a bytes get, 4 a put naming the other
  // account, 5 a bytes get for that account, 6 a transfer left open after one 2-byte piece, 7 an
  // oversized announcement, and 8 a bytes get after both.
  const auto replies = k->host_call({
      use("nas", "me"),
      {{"bytes", "cache_put"}, {"args", mine}, {"body", text}, {"piece", 1 << 20}},
      get("index"),
      {{"bytes", "cache_get"}, {"args", mine}},
      {{"bytes", "cache_put"}, {"args", theirs}, {"body", "stray"}},
      {{"bytes", "cache_get"}, {"args", theirs}},
      {{"bytes", "cache_put"}, {"args", mine}, {"body", "half"}, {"piece", 2}, {"pieces", 1}},
      {{"bytes", "cache_put"}, {"args", mine}, {"body", "x"}, {"size", (256u << 20) + 1}},
      {{"bytes", "cache_get"}, {"args", mine}},
  });
  ASSERT_EQ(replies.size(), 9u);
  EXPECT_EQ(replies[1], kOk);
  EXPECT_EQ(replies[2], Json({{"ok", text}})) << "the same entry as cache_put writes";
  EXPECT_EQ(replies[3], Json({{"ok", bytes_of_text}}));
  // The args name an account that is not the one in use, so the write is refused and no folder is
  // made for it.
  EXPECT_EQ(replies[4], Json({{"error", "Not stored: another account is in use now"}}));
  EXPECT_EQ(replies[5], Json({{"ok", nullptr}}));
  EXPECT_TRUE(replies[6]["ok"].contains("transfer"));
  // An announced size of 256 MiB plus one byte is refused before any byte is written.
  EXPECT_EQ(replies[7], Json({{"error", "Too large for this device's cache (over 256 MB)"}}));
  // The half-sent and refused uploads left the streamed entry as it was.
  EXPECT_EQ(replies[8], Json({{"ok", bytes_of_text}}));

  const auto key = k->lookup("Quillberry", "cache-key");
  ASSERT_TRUE(key);
  // gcm_open reads the streamed entry, so streamed writes use the same nonce, ciphertext and tag
  // layout as cache_put.
  EXPECT_EQ(gcm_open(*key, read_bytes(entry("nas", "me", "index"))), text);
  EXPECT_FALSE(fs::exists(folder("other", "me")));
  for (const auto& file : fs::directory_iterator(folder("nas", "me")))
    EXPECT_EQ(file.path().extension(), ".bin") << file.path();
}

}  // namespace
