// Checks minisign signatures (Ed25519), as the minisign tool makes them: the default
// prehashed form ("ED", the signature covers BLAKE2b-512 of the file), the legacy form
// ("Ed", the file itself), and always the global signature over the trusted comment, so a
// comment edited after signing is refused too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the text of a minisign public-key file, that whole text as one line of base64,
// or the key line alone ("RW…").
// Error: "The update key of this build is not a minisign public key".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The text of a minisign signature file (four lines).
// Error: "The update's signature could not be read".
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Verifies the whole file behind `fd`, read from its start through the descriptor (never
// by path, so what was checked is what the caller goes on to use). Errors: "The update is
// signed with another key"; "The update's signature does not match the package"; "The
// update's signature is not valid" (trusted comment); "The downloaded update could not be
// read: " + reason.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);
