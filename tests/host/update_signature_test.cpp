// Minisign signatures made by the real minisign tool, checked by our verifier: what the
// tool signs passes in both of its forms, and every kind of tampering is refused with the
// text that names it.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "update/minisign.hpp"
#include "update_keys.hpp"
#include "util/codec.hpp"

namespace {

using namespace update_test;

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kit::TempDir();
    ours_ = make_key_pair(dir_->path(), "ours");
    theirs_ = make_key_pair(dir_->path(), "theirs");
    // 2,500,000 bytes take three 1 MiB (1,048,576-byte) reads, the last one partial.
    package_ = dir_->path() / "quillberry.deb";
    // Crosses the verifier's 1 MiB read chunks, so a chunking fault shows.
    write_bytes(package_, random_bytes(2'500'000, 7));
  }
  static void TearDownTestSuite() { delete dir_; }

  // Verifies `bytes` as a file, through its descriptor as the updater does.
  static Result<void> verify(const std::string& public_key, const std::string& signature, const std::string& bytes) {
    // Every check rewrites the same "checked" file. Parse errors are returned before a descriptor
    // is opened, and the descriptor is closed once the verifier returns.
    const fs::path file = dir_->path() / "checked";
    write_bytes(file, bytes);
    const auto key = parse_minisign_public_key(public_key);
    if (!key) return std::unexpected(key.error());
    const auto sig = parse_minisign_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto result = verify_minisign(*key, *sig, fd);
    close(fd);
    return result;
  }

  static inline kit::TempDir* dir_ = nullptr;
  static inline KeyPair ours_, theirs_;
  static inline fs::path package_;
};

// Replaces line `index` (0-based) of a signature file's text.
std::string with_line(const std::string& text, std::size_t index, const std::function<std::string(std::string)>& edit) {
  // Each piece ends at a '\n', and a last piece without one is kept too. The result ends every
  // line with '\n', so "a\nb" comes back as "a\nb\n". lines.at throws if index is past the last
  // line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  lines.at(index) = edit(lines.at(index));
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The signature line's bytes with `edit` applied, re-encoded.
std::string with_signature_bytes(const std::string& text, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  return with_line(text, 1, [&](std::string line) {
    auto bytes = base64_decode(line).value();
    edit(bytes);
    return base64_encode(std::span<const std::uint8_t>(bytes));
  });
}

// Byte 1,500,000 lies in the second 1 MiB read. The order of the errors shows the checks: the
// algorithm is read first, then the key id, then the signature over the data, then the one
// covering the trusted comment. Another key's signature given our key id passes the id check and
// fails only on the data.
TEST_F(MinisignTest, WhatMinisignSignsVerifiesAndEveryTamperingIsRefused) {
  const std::string bytes = read_bytes(package_);
  const std::string prehashed = sign(ours_, package_);
  const std::string legacy = sign(ours_, package_, true);
  const std::string foreign = sign(theirs_, package_);
  std::string key_id_of_ours;
  {
    const auto key = parse_minisign_public_key(ours_.public_text()).value();
    key_id_of_ours.assign(key.key_id.begin(), key.key_id.end());
  }
  std::string flipped = bytes;
  // Flipping the lowest bit of one byte in the middle read.
  flipped[1'500'000] ^= 0x01;

  struct Case {
    const char* what;
    std::string signature;
    std::string bytes;
    const char* error;  // nullptr: verifies
  };
  const Case cases[] = {
      {"prehashed (minisign's default)", prehashed, bytes, nullptr},
      {"legacy", legacy, bytes, nullptr},
      {"prehashed, one bit changed", prehashed, flipped, "The update's signature does not match the package"},
      {"legacy, one bit changed", legacy, flipped, "The update's signature does not match the package"},
      {"truncated file", prehashed, bytes.substr(0, bytes.size() - 1),
       "The update's signature does not match the package"},
      {"a byte appended", prehashed, bytes + "x", "The update's signature does not match the package"},
      {"empty file", prehashed, "", "The update's signature does not match the package"},
      {"signed with another key", foreign, bytes, "The update is signed with another key"},
      {"another key's signature claiming our key id",
       with_signature_bytes(foreign,
                            [&](auto& b) { std::copy(key_id_of_ours.begin(), key_id_of_ours.end(), b.begin() + 2); }),
       bytes, "The update's signature does not match the package"},
      {"our signature with another key id", with_signature_bytes(prehashed, [](auto& b) { b[2] ^= 0xff; }), bytes,
       "The update is signed with another key"},
      {"prehashed signature relabelled legacy", with_signature_bytes(prehashed, [](auto& b) { b[1] = 'd'; }), bytes,
       "The update's signature does not match the package"},
      {"trusted comment edited", with_line(prehashed, 2, [](std::string l) { return l + " (edited)"; }), bytes,
       "The update's signature is not valid"},
      {"unknown algorithm", with_signature_bytes(prehashed, [](auto& b) { b[0] = 'X'; }), bytes,
       "The update's signature could not be read"},
      {"signature cut after two lines", prehashed.substr(0, prehashed.find("trusted comment:")), bytes,
       "The update's signature could not be read"},
      {"signature line not base64", with_line(prehashed, 1, [](std::string l) { return l.substr(1); }), bytes,
       "The update's signature could not be read"},
      {"Windows line ends",
       with_line(with_line(with_line(prehashed, 0, [](std::string l) { return l + "\r"; }), 1,
                           [](std::string l) { return l + "\r"; }),
                 2, [](std::string l) { return l + "\r"; }),
       bytes, nullptr},
  };
  // Every case is checked against our public key, whichever key made the signature.
  for (const auto& c : cases) {
    const auto result = verify(ours_.public_text(), c.signature, c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

TEST_F(MinisignTest, PublicKeyForms) {
  const std::string file = ours_.public_text();
  // A public key line is 56 base64 characters, 42 bytes: 2 of algorithm, 8 of key id and 32 of
  // key. Each accepted form must yield that same key and id.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  const auto expected = parse_minisign_public_key(file).value();
  for (const std::string& form : {file, base64_encode(file), line, "  " + line + "\n"}) {
    const auto key = parse_minisign_public_key(form);
    ASSERT_TRUE(key.has_value()) << form;
    EXPECT_EQ(key->key, expected.key) << form;
    EXPECT_EQ(key->key_id, expected.key_id) << form;
  }
  const std::string signature_line = with_line(sign(ours_, package_), 1, [](std::string l) { return l; });
  // Each is refused with the same message: empty text, too short, 52 characters (39 bytes), 5
  // bytes of base64, and a base64 signature line of the wrong length.
  for (const std::string& bad : {std::string(""), std::string("RWQ"), line.substr(0, 52), base64_encode("hello"),
                                 // a signature line is base64 too, but 74 bytes of "ED…"
                                 signature_line.substr(signature_line.find('\n') + 1, 100)}) {
    const auto key = parse_minisign_public_key(bad);
    ASSERT_FALSE(key.has_value()) << bad;
    EXPECT_EQ(key.error(), "The update key of this build is not a minisign public key");
  }
}

}  // namespace
