#include "storage/local_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "storage/atomic_file.hpp"
#include "storage/downloads.hpp"
#include "storage/json_reader.hpp"
#include "storage/paths.hpp"
#include "storage/unique_fd.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

std::string system_text(int err) { return std::strerror(err); }

// The id as a double-quoted literal, so an id full of quotes or line breaks still reads
// as one value in the message.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned c = static_cast<unsigned char>(text[i]);
    // C1 controls U+0080..U+009F arrive as 0xC2 0x80..0x9F.
    const bool c1 = c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
    if (c1) c = static_cast<unsigned char>(text[++i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c1 || c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += "0123456789abcdef"[c >> 4];
          out += "0123456789abcdef"[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Moves an unparsable meta.json out of the way so the account opens and the page can write
// a fresh one, without ever replacing an earlier set-aside file.
Result<void> set_aside(const fs::path& meta) {
  // A failed or negative clock gives 0, so the suffix is never negative.
  const std::time_t now = std::time(nullptr);
  const std::string base = meta.filename().string() + ".broken-" + std::to_string(now > 0 ? now : 0);
  // Tries meta.json.broken-<seconds>, then -2, -3 and so on; the loop ends only on a successful
  // rename or on an error other than EEXIST.
  for (unsigned n = 1;; ++n) {
    const fs::path target = meta.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    const int err = rename_no_replace(meta, target);
    if (err == 0) return {};
    if (err != EEXIST) return fail("Could not read meta.json: " + system_text(err));
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct ListedNote {
  std::string name;  // the file's name as listed
  Json value;
};

// Modification time in nanoseconds, 0 when it cannot be read.
std::int64_t modified_ns(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void set_aside_copies(const fs::path& dir, const std::set<std::string>& stems, std::vector<ListedNote>& listed,
                      LocalStore& store) {
  // Only a string "object_id" in an object counts as a claim; a note without one is never treated
  // as a copy.
  std::vector<NoteFile> files;
  for (const ListedNote& note : listed) {
    const auto id = note.value.is_object() ? note.value.find("object_id") : note.value.end();
    files.push_back({note.name, id != note.value.end() && id->is_string()
                                    ? std::optional<std::string_view>(id->get_ref<const std::string&>())
                                    : std::nullopt});
  }
  const std::vector<bool> copy =
      copies_among(files, stems, [&](std::size_t i) { return modified_ns(dir / listed[i].name); });
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (copy[i])
      store.broken.push_back(lossy_utf8(listed[i].name.c_str()));
    else
      store.notes.push_back(std::move(listed[i].value));
  }
}

// A missing notes folder is an empty store, not an error.
Result<void> load_notes(const fs::path& dir, LocalStore& store) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) {
    if (errno == ENOENT) return {};
    return fail("Could not read the notes folder: " + system_text(errno));
  }
  std::vector<ListedNote> listed;
  // Unparsed files are included, so a broken "<id>.json" still counts as that id's own file in
  // `copies_among`.
  std::set<std::string> stems;  // every note file's name without ".json", read or not
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail("Could not read the notes folder: " + system_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (!is_note_file_name(name)) continue;
    // A read failure other than absence is wrapped as a failed parse below, so the file is listed
    // as broken.
    const auto text = read_file(dir / name);
    // Deleted since it was listed: gone, not broken.
    if (text && !*text) continue;
    // Drops ".json", which `is_note_file_name` guarantees, together with at least one more
    // character.
    stems.emplace(name.substr(0, name.size() - 5));
    auto value = text ? parse_json_text(**text) : Result<Json>(fail(text.error()));
    if (value)
      listed.push_back({std::string(name), std::move(*value)});
    else
      store.broken.push_back(lossy_utf8(entry->d_name));
  }
  set_aside_copies(dir, stems, listed, store);
  return {};
}

fs::path note_path(const fs::path& root, std::string_view id) { return root / "notes" / (std::string(id) + ".json"); }

// Both ids pass `is_valid_id` first, so each is a single path component and the path stays under
// files.
Result<fs::path> stored_file(std::string_view note_id, std::string_view file_id) {
  TRY(check_id(note_id));
  TRY(check_id(file_id));
  const fs::path root = TRY(local_root());
  return root / "files" / note_id / file_id;
}

// Only the text after the last dot counts, compared without case: "photo.JPG" gives image/jpeg,
// while "photo" or "a.txt" give nullptr.
const char* image_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = g_ascii_tolower(c);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "heic") return "image/heic";
  return nullptr;
}

// Bytes stream straight into the `AtomicFile`. Only `commit` publishes them, and the reply is then
// null.
class LocalFileSink : public ByteSink {
 public:
  explicit LocalFileSink(AtomicFile file) : file_(std::move(file)) {}
  Result<void> write(std::string_view bytes) override { return file_.write(bytes); }
  Result<Json> commit() override {
    TRY(file_.commit());
    return nullptr;
  }

 private:
  AtomicFile file_;
};

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string lossy_utf8(const char* name) {
  // Invalid UTF-8 sequences are replaced so the name can go into JSON; the raw name is used only
  // if glib returns nothing.
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(name, -1), g_free);
  return valid ? std::string(valid.get()) : std::string(name);
}

bool is_note_file_name(std::string_view name) {
  // The size check rejects a bare ".json". The dot check skips hidden files such as ".x.json".
  return name.size() > 5 && name.ends_with(".json") && name.front() != '.';
}

std::vector<bool> copies_among(const std::vector<NoteFile>& files, const std::set<std::string>& stems,
                               const std::function<std::int64_t(std::size_t)>& modified_ns) {
  // Groups parsed files by the id they claim; files claiming no id are never marked.
  std::map<std::string_view, std::vector<std::size_t>> claims;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].id) claims[*files[i].id].push_back(i);
  }
  std::vector<bool> copy(files.size(), false);
  for (const auto& [id, claimants] : claims) {
    const std::string own_name = std::string(id) + ".json";
    std::optional<std::size_t> keep;
    // When "<id>.json" exists, only that file is kept. If it did not parse or claims another id,
    // it is not a claimant, `keep` stays empty and every claimant is a copy. For example,
    // "abc.json" and "abc (1).json" both claiming abc keep the first.
    if (stems.contains(std::string(id))) {
      for (const std::size_t i : claimants)
        if (files[i].name == own_name) keep = i;
    } else if (claimants.size() == 1) {
      keep = claimants.front();
    } else {
      // Without an own-named file, the newest claimant wins and equal times go to the smaller
      // name. The first claimant is always taken through `!keep`, so a 0 time still works.
      std::int64_t newest = 0;
      for (const std::size_t i : claimants) {
        const std::int64_t t = modified_ns(i);
        if (!keep || t > newest || (t == newest && files[i].name < files[*keep].name)) {
          keep = i;
          newest = t;
        }
      }
    }
    for (const std::size_t i : claimants) copy[i] = !keep || i != *keep;
  }
  return copy;
}

bool is_valid_id(std::string_view id) {
  // One to 80 characters, each an ASCII letter, digit, '-' or '_'.
  if (id.empty() || id.size() > 80) return false;
  for (const char c : id) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

Result<void> check_id(std::string_view id) {
  // The id is quoted so odd bytes in it stay readable in the message.
  if (!is_valid_id(id)) return fail("Bad id: " + quoted(id));
  return {};
}

Result<fs::path> local_root() { return TRY(data_dir()) / "local"; }

Result<LocalStore> load_local_store(const fs::path& root) {
  LocalStore store;
  const fs::path meta = root / "meta.json";
  const auto text = read_file(meta);
  // An absent meta.json is not an error; the store keeps its default meta.
  if (!text) return fail("Could not read meta.json: " + text.error());
  if (*text) {
    if (auto value = parse_json_text(**text))
      store.meta = std::move(*value);
    else
      TRY(set_aside(meta));
  }
  TRY(load_notes(root / "notes", store));
  return store;
}

Result<Json> local_load(Session&) {
  const fs::path root = TRY(local_root());
  LocalStore store = TRY(load_local_store(root));
  Json out = Json::object();
  out["notes"] = std::move(store.notes);
  out["meta"] = std::move(store.meta);
  out["broken"] = std::move(store.broken);
  return out;
}

Result<Json> local_put_note(Session&, const std::string& id, const std::string& json) {
  // Only checks that the text is JSON; the note's own "object_id" is not compared with `id`.
  TRY(parse_json_text(json));
  TRY(check_id(id));
  // Stored as sent, not re-serialised: the page compares against the text it wrote.
  const fs::path root = TRY(local_root());
  TRY(write_file_atomically(note_path(root, id), json));
  return nullptr;
}

Result<Json> local_put_meta(Session&, const std::string& json) {
  TRY(parse_json_text(json));
  const fs::path root = TRY(local_root());
  TRY(write_file_atomically(root / "meta.json", json));
  return nullptr;
}

Result<Json> local_delete_note(Session&, const std::string& id) {
  TRY(check_id(id));
  const fs::path root = TRY(local_root());
  // An already missing note still lets the attachments below be removed.
  if (::unlink(note_path(root, id).c_str()) != 0 && errno != ENOENT) return fail(system_text(errno));
  // The attachments are worthless without their note; a leftover only costs space.
  std::error_code ignored;
  fs::remove_all(root / "files" / id, ignored);
  return nullptr;
}

Result<Json> local_file_put(Session&, const std::string& note_id, const std::string& file_id, const std::string& data) {
  // Decoding comes first, so bad base64 writes nothing.
  const std::vector<std::uint8_t> bytes = TRY(base64_decode(data));
  const fs::path path = TRY(stored_file(note_id, file_id));
  TRY(write_file_atomically(path, as_text(bytes)));
  return nullptr;
}

Result<Json> local_file_get(Session&, const std::string& note_id, const std::string& file_id, const std::string& name,
                            bool save, const std::optional<std::string>& folder) {
  const fs::path path = TRY(stored_file(note_id, file_id));
  // An absent file reads as nothing and is reported as the ENOENT text below.
  const std::optional<std::string> bytes = TRY(read_file(path));
  if (!bytes) return fail(system_text(ENOENT));
  if (save) {
    const std::optional<std::string_view> sub = folder ? std::optional<std::string_view>(*folder) : std::nullopt;
    // The reply is the path of the saved copy.
    return TRY(save_to_downloads(name, sub, *bytes)).string();
  }
  const char* type = image_type(name);
  if (type == nullptr) return fail("Not an image: use Download instead");
  // Anything that is not a known image type is refused for preview.
  return "data:" + std::string(type) + ";base64," + base64_encode(*bytes);
}

Result<std::unique_ptr<ByteSink>> local_file_sink(Session&, const std::string& note_id, const std::string& file_id) {
  const fs::path path = TRY(stored_file(note_id, file_id));
  return std::make_unique<LocalFileSink>(TRY(AtomicFile::create(path)));
}

Result<ByteReply> local_file_bytes(Session&, const std::string& note_id, const std::string& file_id,
                                   const std::string& name, bool save, const std::optional<std::string>& folder) {
  const fs::path path = TRY(stored_file(note_id, file_id));
  if (save) {
    // Saving streams from the open file descriptor into the downloads copy, so the attachment is
    // never held in memory whole.
    const UniqueFd from(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return fail(system_text(errno));
    const fs::path downloads = TRY(downloads_dir());
    const std::optional<std::string_view> sub = folder ? std::optional<std::string_view>(*folder) : std::nullopt;
    DownloadFile copy = TRY(DownloadFile::create(downloads, name, sub));
    TRY(copy.copy_from(from.get()));
    return ByteReply(Json(TRY(copy.publish()).string()));
  }
  const char* type = image_type(name);
  if (type == nullptr) return fail("Not an image: use Download instead");
  struct stat info {};
  // If stat fails, the size check is skipped and `read_file` below reports the problem; a file
  // over `kMaxLocalPreview` is refused.
  if (::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxLocalPreview)
    return fail("Too large to show: use Download instead");
  std::optional<std::string> bytes = TRY(read_file(path));
  if (!bytes) return fail(system_text(ENOENT));
  return ByteReply(OutgoingBytes{type, std::move(*bytes)});
}

Result<Json> local_file_delete(Session&, const std::string& note_id, const std::string& file_id) {
  const fs::path path = TRY(stored_file(note_id, file_id));
  // Removing a file that is already gone is what the caller wanted anyway.
  ::unlink(path.c_str());
  return nullptr;
}
