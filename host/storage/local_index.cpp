#include "storage/local_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "storage/atomic_file.hpp"
#include "storage/json_reader.hpp"
#include "storage/local_store.hpp"
#include "storage/paths.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

// A changed first line makes every older index unreadable, and so rebuilt.
constexpr std::string_view kFirstLine = "quillberry local index 1\n";

// What the index knows of one note file. An empty header marks a file that did not parse;
// an empty id, a note without a text id.
struct Known {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  std::string id;
  std::string header;
};

using KnownFiles = std::unordered_map<std::string, Known>;

template <class T>
bool read_number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Lines "<mtime ns>\t<size>\t<file name>\t<note id>\t<header>". Anything that does not read as such
// (a torn write, another version's format) makes the whole index unknown.
KnownFiles read_known(const fs::path& index_file) {
  const auto read = read_file(index_file);
  if (!read || !*read) return {};
  std::string_view rest = **read;
  if (!rest.starts_with(kFirstLine)) return {};
  rest.remove_prefix(kFirstLine.size());
  KnownFiles known;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return {};
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::string_view fields[4];
    for (auto& field : fields) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) return {};
      field = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    Known k;
    if (!read_number(fields[0], k.mtime_ns) || !read_number(fields[1], k.size) || fields[2].empty()) return {};
    k.id = std::string(fields[3]);
    k.header = std::string(line);
    known.emplace(std::string(fields[2]), std::move(k));
  }
  return known;
}

// A name the index can hold on one line of its own.
bool indexable(std::string_view name) {
  return name.find('\n') == std::string_view::npos && name.find('\t') == std::string_view::npos;
}

// The note as the list needs it: everything but its text, and its id. A file that does not
// parse has no header (it is reported as broken, as the full load reports it).
void read_header(const std::string& text, Known& out) {
  auto note = parse_json_text(text);
  if (!note) return;
  if (note->is_object()) {
    note->erase("content");
    const auto id = note->find("object_id");
    // An id the line could not hold is treated as none.
    if (id != note->end() && id->is_string() && indexable(id->get_ref<const std::string&>())) out.id = *id;
  }
  out.header = to_json_text(*note);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Scan {
  std::vector<std::pair<std::string, Known>> files;  // in the folder's order
  bool changed = false;                              // the index on disk must be written again
};

Result<Scan> scan_notes(const fs::path& dir, KnownFiles known) {
  Scan scan;
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) {
    if (errno == ENOENT) {
      scan.changed = !known.empty();
      return scan;
    }
    return fail(std::string("Could not read the notes folder: ") + std::strerror(errno));
  }
  const int dir_fd = ::dirfd(listing.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(std::string("Could not read the notes folder: ") + std::strerror(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (!is_note_file_name(name)) continue;
    struct stat st {};
    // Gone since it was listed: gone, not broken.
    if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) continue;
    Known now;
    now.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    now.size = static_cast<std::uint64_t>(st.st_size);
    const auto was = known.find(name);
    if (was != known.end() && was->second.mtime_ns == now.mtime_ns && was->second.size == now.size) {
      now.header = std::move(was->second.header);
      known.erase(was);
    } else {
      const auto text = read_file(dir / name);
      if (text && !*text) continue;
      if (text) read_header(**text, now);
      // A file changed while it was read carries a time newer than the one kept here, so the
      // next reading reads it again. A name the index cannot hold is read every time.
      if (indexable(name)) scan.changed = true;
      if (was != known.end()) known.erase(was);
    }
    scan.files.emplace_back(name, std::move(now));
  }
  // Whatever is left was not seen in the folder: those notes are gone.
  if (!known.empty()) scan.changed = true;
  return scan;
}

void write_known(const fs::path& index_file, const Scan& scan) {
  std::size_t size = kFirstLine.size();
  for (const auto& [name, k] : scan.files) size += name.size() + k.header.size() + 48;
  std::string out;
  out.reserve(size);
  out += kFirstLine;
  for (const auto& [name, k] : scan.files) {
    if (!indexable(name)) continue;
    out += std::to_string(k.mtime_ns);
    out += '\t';
    out += std::to_string(k.size);
    out += '\t';
    out += name;
    out += '\t';
    out += k.id;
    out += '\t';
    out += k.header;
    out += '\n';
  }
  // A derived file: when it cannot be written, the next reading reads the notes again.
  (void)write_file_atomically(index_file, out);
}

}  // namespace

Result<std::optional<std::string>> local_headers(const fs::path& root, const fs::path& index_file) {
  const auto meta = read_file(root / "meta.json");
  if (!meta) return fail("Could not read meta.json: " + meta.error());
  if (*meta && !parse_json_text(**meta)) return std::optional<std::string>();

  std::error_code ec;
  const bool has_notes = fs::is_directory(root / "notes", ec);
  if (!*meta && !has_notes) return std::optional<std::string>();

  KnownFiles known = read_known(index_file);
  const bool had_index = !known.empty() || fs::exists(index_file, ec);
  Scan scan = TRY(scan_notes(root / "notes", std::move(known)));
  if (scan.changed || !had_index) write_known(index_file, scan);

  // Sync tools' copies of a note file are told apart as the full load tells them.
  std::set<std::string> stems;
  std::vector<NoteFile> parsed;
  std::vector<std::size_t> at;  // index into scan.files of each parsed file
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    const auto& [name, k] = scan.files[i];
    stems.insert(name.substr(0, name.size() - 5));
    if (k.header.empty()) continue;
    parsed.push_back({name, k.id.empty() ? std::nullopt : std::optional<std::string_view>(k.id)});
    at.push_back(i);
  }
  const std::vector<bool> copy =
      copies_among(parsed, stems, [&](std::size_t i) { return scan.files[at[i]].second.mtime_ns; });
  std::vector<bool> left_out(scan.files.size(), false);
  for (std::size_t i = 0; i < parsed.size(); ++i) left_out[at[i]] = copy[i];

  std::size_t size = 64 + (*meta ? (*meta)->size() : 4);
  for (const auto& [name, k] : scan.files) size += k.header.size() + 1;
  std::string out;
  out.reserve(size);
  out += "{\"meta\":";
  out += *meta ? **meta : std::string("null");
  out += ",\"notes\":[";
  Json broken = Json::array();
  bool first = true;
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    const auto& [name, k] = scan.files[i];
    if (k.header.empty() || left_out[i]) {
      broken.push_back(lossy_utf8(name.c_str()));
      continue;
    }
    if (!first) out += ',';
    first = false;
    out += k.header;
  }
  out += "],\"broken\":";
  out += to_json_text(broken);
  out += '}';
  return std::optional<std::string>(std::move(out));
}

Result<fs::path> local_index_file() { return TRY(data_dir()) / "local.index"; }

Result<Json> local_index(Session&) {
  const fs::path root = TRY(local_root());
  const fs::path index = TRY(local_index_file());
  auto text = TRY(local_headers(root, index));
  if (!text) return nullptr;
  return Json(std::move(*text));
}
