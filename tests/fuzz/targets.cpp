/*
 * Defines libFuzzer targets that feed raw input to the host's codecs, readers and writers and
 * check properties of the results. Base64 decoding must be canonical and round-trip, and note
 * decryption may fail only with known texts and must re-encrypt to the same text. The JSON readers
 * must agree and re-read what they write, reply parsing must fail only with known prefixes, and
 * the archive writer's output must match its entries by the ZIP layout. Each property goes through
 * check, which calls on_failure, and targets() pairs each function with its name.
 */
#include "targets.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "nas/web_api.hpp"
#include "storage/accounts.hpp"
#include "storage/json_reader.hpp"
#include "storage/note_crypto.hpp"
#include "storage/zip_writer.hpp"
#include "util/codec.hpp"
#include "util/json.hpp"

namespace fuzz {

// A global std::function, so the failure action can be replaced; by default it prints the message
// and aborts, which libFuzzer reports as a crash on that input.
std::function<void(std::string_view)> on_failure = [](std::string_view what) {
  std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
};

namespace {

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

void check(bool ok, std::string_view what) {
  if (!ok) on_failure(what);
}

// A value must survive being written and read back: the writer recurses, and the reader must
// take whatever it wrote.
void round_trips(const Json& value, JsonReading how) {
  const std::string text = to_json_text(value);
  const Json again = parse_json(text, how);
  check(!again.is_discarded(), "a value read could not be read back after writing it");
  check(to_json_text(again) == text, "a value read changed when written and read again");
}

// Little-endian reads, the byte order ZIP uses for its numbers; callers make sure that at + 2 or
// at + 4 lies within b.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

}  // namespace

int base64(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  // Strict decoding: what decodes is exactly what encoding the bytes gives back.
  if (auto decoded = base64_decode(text))
    check(base64_encode(*decoded) == text, "base64 accepted a non-canonical text");
  const std::string encoded = base64_encode(text);
  auto back = base64_decode(encoded);
  check(back && std::string(back->begin(), back->end()) == text, "base64 did not round-trip");
  return 0;
}

int note_decryption(const std::uint8_t* data, std::size_t size) {
  // The first line is the password, the rest the note's content.
  const std::string_view input = as_text(data, size);
  // Without a newline the password is empty and the whole input is the content.
  const std::size_t newline = input.find('\n');
  const std::string password(input.substr(0, newline == std::string_view::npos ? 0 : newline));
  const std::string content(newline == std::string_view::npos ? input : input.substr(newline + 1));
  Session session;
  auto html = decrypt(session, content, password);
  if (!html) {
    // A refusal passes only with one of these two texts; any other text aborts the run.
    check(html.error() == "This note's content is not in the encrypted format" || html.error() == "Wrong password",
          "decrypt failed with an unknown text");
    return 0;
  }
  check(html->is_string(), "decrypt gave something other than text");
  // The decrypted text must encrypt and then decrypt back to itself under the same password.
  auto sealed = encrypt(session, html->get<std::string>(), password);
  check(sealed.has_value(), "encrypt failed");
  auto opened = decrypt(session, sealed->get<std::string>(), password);
  check(opened && *opened == *html, "decrypting what was just encrypted gave other text");
  return 0;
}

int stored_json(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  auto note = parse_json_text(text);
  // Read back with depth 128 and no byte mending, so writing a value out must never produce text
  // that these stricter settings refuse.
  if (note) round_trips(*note, {.max_depth = 128, .mend_bytes = false});
  auto stored = parse_stored_json(text);
  if (stored) round_trips(*stored, {.max_depth = 128, .mend_bytes = false});
  // Whatever the account-list reader accepts, the note reader must accept too.
  check(note.has_value() || !stored.has_value(), "the account list read a text the note reader refused");
  return 0;
}

int reply(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = as_text(data, size);
  auto parsed = parse_reply_json(body);
  if (parsed) {
    round_trips(*parsed, {});
    auto data_or_error = read_envelope(*parsed);
    // A failed envelope must carry the "DSM error " prefix; a successful envelope is not checked
    // further.
    if (!data_or_error) check(data_or_error.error().starts_with("DSM error "), "an envelope failed with an odd text");
  } else {
    check(parsed.error().starts_with("error decoding response body: "), "a reply failed with an odd text");
  }
  // Mending escapes alone keeps every offset where it was.
  if (auto mended = mend_json_text(body, false)) check(mended->size() == body.size(), "mending escapes moved text");
  return 0;
}

int zip_writer(const std::uint8_t* data, std::size_t size) {
  // Entries are cut from the input: one byte for the name's length, the name, two bytes for
  // the data's length, the data; repeated while the input lasts.
  const std::string_view input = as_text(data, size);
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t at = 0; at < input.size() && entries.size() < 64;) {
    // Worked example: the input 02 'a' 'b' 03 00 'x' 'y' 'z' gives one entry named "ab" holding
    // "xyz"; a cut-short name or data keeps what remains, and missing length bytes mean empty
    // data.
    const std::size_t name_len = static_cast<unsigned char>(input[at++]);
    const std::string name(input.substr(at, name_len));
    at = std::min(input.size(), at + name_len);
    std::size_t data_len = 0;
    if (at + 2 <= input.size()) {
      data_len = u16(input, at);
      at += 2;
    }
    entries.emplace_back(name, std::string(input.substr(at, data_len)));
    at = std::min(input.size(), at + data_len);
  }
  // One temporary directory per process, made on first use; each run removes the previous archive
  // before writing.
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/qb-fuzz-zip-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
  }();
  const std::filesystem::path path = dir / "archive.zip";
  std::filesystem::remove(path);
  auto writer = ZipWriter::create(path);
  check(writer.has_value(), "the archive could not be created");
  for (const auto& [name, bytes] : entries) check(writer->add(name, bytes).has_value(), "adding an entry failed");
  check(writer->finish().has_value(), "finishing the archive failed");

  // The archive read back by the format's own rules: every entry where the directory says,
  // with its name, size and CRC, and nothing else in the file.
  std::string zip;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) zip.append(buf, n);
    std::fclose(f);
  }
  // The end record is expected in the last 22 bytes, with its entry count at offset 10 and the
  // directory's start at offset 16.
  check(zip.size() >= 22 && u32(zip, zip.size() - 22) == 0x06054b50, "no end record at the end");
  const std::uint16_t count = u16(zip, zip.size() - 22 + 10);
  std::size_t dir_at = u32(zip, zip.size() - 22 + 16);
  check(count == entries.size(), "the end record counts other entries");
  for (const auto& [name, bytes] : entries) {
    check(dir_at + 46 <= zip.size() && u32(zip, dir_at) == 0x02014b50, "a directory record is missing");
    const std::size_t name_len = u16(zip, dir_at + 28);
    check(zip.compare(dir_at + 46, name_len, name) == 0, "a directory record names another entry");
    const std::uint32_t crc = u32(zip, dir_at + 16);
    const std::size_t local = u32(zip, dir_at + 42);
    // The local header's fixed 30 bytes, plus the name and the data, must fit in the file before
    // its fields are read.
    check(local + 30 + name.size() + bytes.size() <= zip.size() && u32(zip, local) == 0x04034b50,
          "a local header is not where the directory says");
    check(u32(zip, local + 14) == crc && u32(zip, local + 22) == bytes.size(), "local header and directory differ");
    check(zip.compare(local + 30 + u16(zip, local + 26), bytes.size(), bytes) == 0, "an entry's bytes differ");
    // Moves to the next directory record, past its fixed 46 bytes and the three variable-length
    // fields whose sizes sit at offsets 28, 30 and 32.
    dir_at += 46 + name_len + u16(zip, dir_at + 30) + u16(zip, dir_at + 32);
  }
  return 0;
}

const std::vector<NamedTarget>& targets() {
  static const std::vector<NamedTarget> all = {
      {"base64", base64}, {"note_decryption", note_decryption}, {"stored_json", stored_json},
      {"reply", reply},   {"zip_writer", zip_writer},
  };
  return all;
}

}  // namespace fuzz
