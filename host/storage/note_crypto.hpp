// Note Station's password-locked note content: base64 of "Salted__" ‖ salt ‖ AES-256-CBC,
// key and IV from OpenSSL's EVP_BytesToKey (MD5, one round), plaintext starting with
// Note Station's marker. Content written here opens in Note Station's own clients and
// theirs opens here. Nothing is kept between calls.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

struct NoteKey {
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 16> iv;
};

// EVP_BytesToKey with MD5 and one iteration: D1 = MD5(pass ‖ salt), Di = MD5(Di-1 ‖ pass ‖ salt);
// key = D1 ‖ D2, IV = D3.
NoteKey note_key_from_password(std::string_view password, std::span<const std::uint8_t, 8> salt);

// `content`: the note's encrypted content; white space around it is ignored.
// Errors: "This note's content is not in the encrypted format"; "Wrong password".
Result<Json> decrypt(Session& session, const std::string& content, const std::string& password);
// Result: the encrypted content as one line of base64. Errors only from the random source.
Result<Json> encrypt(Session& session, const std::string& html, const std::string& password);
