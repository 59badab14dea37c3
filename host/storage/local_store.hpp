// The "This device" account's folder, which holds the only copy of its notes:
//   meta.json                      the account's metadata (notebooks, favorites, to-dos)
//   meta.json.broken-<seconds>     a metadata file that failed to parse, set aside
//   notes/<note id>.json           one note each, stored byte for byte as the page sent it
//   files/<note id>/<file id>      the bytes of one attachment
// Every id that becomes part of a path is checked first, so no id can leave its folder.
// All writes are atomic (a reader sees the old file or the whole new one).
//
// Thread-safety: every function may run on any thread, several at once; the page keeps
// writes to one account in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// 1 to 80 characters, each an ASCII letter, digit, "-" or "_".
bool is_valid_id(std::string_view id);
// Fails with "Bad id: " + the id as a double-quoted literal with \" \\ and controls escaped.
Result<void> check_id(std::string_view id);

// A file of the notes folder that holds a note: "<something>.json", not hidden.
bool is_note_file_name(std::string_view name);
// A file name as the page is told it: invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(const char* name);

// A note file that parsed, as far as telling a note from a sync tool's copy of it goes.
struct NoteFile {
  std::string_view name;               // as listed
  std::optional<std::string_view> id;  // its "object_id", when that is text
};
// A sync tool's copy of a note file ("n1 (1).json") claims the same note id as the note. The
// page writes a note back under its id's file name, so taking the copy in would show the
// copy's text and then write it over the real note. The file named after the id is the note;
// other claimants are copies, listed as unreadable and left alone. With no file of that name,
// the newest claimant stands in for it (it is where the latest edit went). `stems` holds every
// note file's name without ".json", read or not; `modified_ns(i)` is file i's modification
// time, asked only when needed. Answers, for each file, whether it is a copy.
std::vector<bool> copies_among(const std::vector<NoteFile>& files, const std::set<std::string>& stems,
                               const std::function<std::int64_t(std::size_t)>& modified_ns);

// The sub-folder "local" of the data folder. Not created here.
Result<std::filesystem::path> local_root();

struct LocalStore {
  Json meta;                        // the parsed meta.json, or null
  Json notes = Json::array();       // the note files that parsed, in the folder's order
  std::vector<std::string> broken;  // names of note files that could not be read or parsed,
                                    // and of copies claiming another file's note id
};

// Reads the store under `root`. A meta.json that does not parse is renamed aside to
// "meta.json.broken-<seconds>" (never over an earlier one); broken note files are only
// listed, never touched. Of several files claiming one `object_id`, the one named after it
// is the note (without one, the newest); the others are listed as broken. Creates nothing. Errors: "Could not read
// meta.json: " or "Could not read the notes folder: " + the system's description.
Result<LocalStore> load_local_store(const std::filesystem::path& root);

// Commands of the local account.
Result<Json> local_load(Session& session);
Result<Json> local_put_note(Session& session, const std::string& id, const std::string& json);
Result<Json> local_put_meta(Session& session, const std::string& json);
Result<Json> local_delete_note(Session& session, const std::string& id);
Result<Json> local_file_put(Session& session, const std::string& note_id, const std::string& file_id,
                            const std::string& data);
Result<Json> local_file_get(Session& session, const std::string& note_id, const std::string& file_id,
                            const std::string& name, bool save, const std::optional<std::string>& folder);
// The attachment files over the byte channel. Bytes in: the file is written as its bytes
// arrive and takes its place only when whole. Bytes out: with `save` false the picture
// (refused past kMaxLocalPreview or when the name is not a picture's); with `save` true
// the path of the copy made in Downloads, copied inside the kernel.
Result<std::unique_ptr<ByteSink>> local_file_sink(Session& session, const std::string& note_id,
                                                  const std::string& file_id);
Result<ByteReply> local_file_bytes(Session& session, const std::string& note_id, const std::string& file_id,
                                   const std::string& name, bool save, const std::optional<std::string>& folder);
// The most one attachment file of this account may hold: the backup archive cannot carry
// more in one entry.
inline constexpr std::uint64_t kMaxLocalFile = 0xFFFFFFFEu;
inline constexpr std::string_view kLocalFileTooLarge =
    "Too large for a note on this device: files of 4 GB or more cannot be kept";
// A picture shown from this account's files; larger ones are saved, not shown.
inline constexpr std::uint64_t kMaxLocalPreview = 41943040;  // 40 MiB

Result<Json> local_file_delete(Session& session, const std::string& note_id, const std::string& file_id);
