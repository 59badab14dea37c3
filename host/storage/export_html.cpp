/*
 * Renders each note of the local store as its own HTML page, grouped into one folder per notebook
 * title, with an index.html that lists the groups in title order. Names for folders, pages and
 * attachment files pass through safe_name and then a UsedNames set, which adds " (2)", " (3)" to a
 * name already taken, compared without case. write_html_copy drives the work: per note it picks
 * the group, names the page, copies attachments through place_attachments and a PutAttachment
 * callback, writes the page with note_page, and writes the index only at the end.
 */
#include "storage/export_html.hpp"

#include <fcntl.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "storage/paths.hpp"
#include "storage/unique_fd.hpp"
#include "util/utf8_text.hpp"

namespace fs = std::filesystem;

namespace {

// safe_name keeps at most 100 characters and at most 200 bytes, whichever limit is reached first.
constexpr std::size_t kNameChars = 100;
constexpr std::size_t kNameBytes = 200;

constexpr std::string_view kPageStart = R"(<!doctype html><html><head><meta charset="utf-8"><title>)";
constexpr std::string_view kPageStyle =
    R"(</title><style>body{font:16px/1.6 -apple-system,system-ui,sans-serif;max-width:46rem;margin:2rem auto;)"
    R"(padding:0 1rem}img{max-width:100%;height:auto}.meta{color:#777;font-size:.85em}</style></head><body><h1>)";
constexpr std::string_view kPageMeta = R"(</h1><p class="meta">)";
constexpr std::string_view kPageEnd = "</body></html>";
constexpr std::string_view kIndexStart =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Quillberry export</title><style>body{font:16px/1.6 )"
    R"(-apple-system,system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem}</style></head><body>)"
    R"(<h1>Quillberry export</h1><p>)";
constexpr std::string_view kIndexCount =
    " notes. \u201cQuillberry backup.zip\u201d is an exact copy: in Quillberry, Settings, Restore from a backup brings "
    "them back.</p>";
constexpr std::string_view kEncryptedBody =
    "<p><i>This note is encrypted. Restore Quillberry backup.zip in Quillberry and open it with its password.</i></p>";
// Note Station's stand-in image for inline pictures; it means nothing outside the NAS.
constexpr std::string_view kPlaceholderSrc = R"(src="webman/3rdparty/NoteStation/images/transparent.gif")";

std::string could_not_export(std::string_view reason) { return "Could not export: " + std::string(reason); }

// Each of these becomes "_" in a name, as do the C0 and C1 control characters.
bool is_replaced_in_names(gunichar c) {
  switch (c) {
    case '"':
    case '#':
    case '%':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
  }
}

std::string list_item(std::string_view link, std::string_view text) {
  return "<li><a href=\"" + std::string(link) + "\">" + std::string(text) + "</a></li>";
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return;
  // Searching resumes after the inserted text, so a replacement that contains the needle, as the
  // "src=... ref=" rewrite does, is not matched again.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
}

std::string text_member(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_true(const Json& record, const char* key) {
  if (!record.is_object()) return false;
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Creates a new file (never replacing one) holding `bytes`.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail on an existing file instead of truncating it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail(could_not_export(std::strerror(errno)));
  int err = write_all(fd.get(), bytes);
  // The close result is checked too, so a write the file system rejects late still fails the
  // export.
  if (err == 0) err = fd.close();
  if (err != 0) return fail(could_not_export(std::strerror(err)));
  return {};
}

Result<void> make_folder(const fs::path& dir) {
  if (auto made = make_dirs(dir); !made) return fail(could_not_export(made.error()));
  return {};
}

std::map<std::string, std::string> notebook_titles(const Json& meta) {
  std::map<std::string, std::string> titles;
  if (!meta.is_object()) return titles;
  const auto notebooks = meta.find("notebooks");
  if (notebooks == meta.end() || !notebooks->is_array()) return titles;
  for (const Json& notebook : *notebooks) {
    const auto id = notebook.is_object() ? notebook.find("object_id") : notebook.end();
    if (!notebook.is_object() || id == notebook.end() || !id->is_string()) continue;
    const std::string title = text_member(notebook, "title");
    // A notebook without a title falls into "Notes", the same group as notes with no known
    // notebook; a repeated id keeps the last title.
    titles[id->get<std::string>()] = title.empty() ? "Notes" : title;
  }
  return titles;
}

std::string tag_line(const Json& note) {
  const auto tags = note.is_object() ? note.find("tag") : note.end();
  if (!note.is_object() || tags == note.end() || !tags->is_array()) return {};
  std::string line;
  for (const Json& tag : *tags) {
    if (!tag.is_string()) continue;
    // Non-string tags are skipped; with none left the line is empty and the meta paragraph stays
    // blank.
    line += line.empty() ? "Tags: " : ", ";
    line += html_escape(tag.get<std::string>());
  }
  return line;
}

struct Group {
  std::string folder;
  UsedNames pages;
  std::string items;
};

}  // namespace

Result<void> write_new_export_file(const fs::path& path, std::string_view bytes) { return write_new_file(path, bytes); }

PutAttachment copy_from_store(const fs::path& root, const Json& note) {
  const std::string note_id = text_member(note, "object_id");
  return [root, note_id](const std::string& key, const fs::path& target) -> Result<bool> {
    // Only ids that pass the store's check become paths, so a crafted note cannot reach
    // outside its own files folder.
    if (!is_valid_id(note_id) || !is_valid_id(key)) return false;
    // A missing stored file returns false so the caller skips it; copy_options::none makes
    // copy_file fail instead of overwriting an existing target.
    const fs::path stored = root / "files" / note_id / key;
    std::error_code ec;
    if (!fs::is_regular_file(stored, ec)) return false;
    if (!fs::copy_file(stored, target, fs::copy_options::none, ec)) return fail(could_not_export(ec.message()));
    return true;
  };
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string safe_name(std::string_view title) {
  std::string name;
  std::size_t at = 0;
  // count counts characters read while name.size() tracks bytes; a character that would push the
  // name past 200 bytes ends the name there instead of being split.
  for (std::size_t count = 0; at < title.size() && count < kNameChars; ++count) {
    const char* p = title.data() + at;
    gunichar c = 0;
    std::size_t length = 1;
    std::string_view piece = "\uFFFD";  // a byte that is not UTF-8
    if (*p != '\0') {
      // A zero byte skips validation and keeps c at 0, which the control-character rule turns into
      // "_". Invalid or cut-short UTF-8 yields a value of 0x110000 or above, so the piece stays
      // U+FFFD and only one byte is consumed.
      c = g_utf8_get_char_validated(p, static_cast<gssize>(title.size() - at));
      if (c < 0x110000) length = static_cast<std::size_t>(g_utf8_next_char(p) - p);
    }
    if (c < 0x110000) piece = is_replaced_in_names(c) ? std::string_view("_") : std::string_view(p, length);
    if (name.size() + piece.size() > kNameBytes) break;
    name += piece;
    at += length;
  }
  // Repeated until nothing changes: a single pass leaves ". x" from ".. . x", and a name
  // that still begins with a dot is hidden, or is "." and means the parent folder itself.
  for (std::string before; before != name;) {
    before = name;
    name = trim_white_space(name);
    name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
  }
  // A title of only dots and spaces ends up empty and becomes "Untitled".
  return name.empty() ? "Untitled" : name;
}

std::string UsedNames::unique_name(const std::string& name) {
  std::string chosen = name;
  // The number is added to the original name each time: with "Note" and "note (2)" taken, "Note"
  // becomes "Note (3)".
  for (unsigned n = 2; lower_.contains(lower_case(chosen)); ++n) chosen = name + " (" + std::to_string(n) + ")";
  lower_.insert(lower_case(chosen));
  return chosen;
}

Result<std::string> place_attachments(const Json& note, const fs::path& dir, const std::string& page_name,
                                      std::string& body, const PutAttachment& put) {
  // The NAS placeholder src is removed from the whole body before any ref gets a src for its
  // copied file.
  replace_all(body, kPlaceholderSrc, "");
  const auto found = note.is_object() ? note.find("attachment") : note.end();
  if (!note.is_object() || found == note.end() || !found->is_object()) return std::string();
  const Json& attachments = *found;
  const std::string files_folder = page_name + " files";
  std::vector<std::string> keys;
  for (const auto& [key, value] : attachments.items()) keys.push_back(key);
  // Keys are sorted so that clashing file names get their numbers in a fixed order.
  std::sort(keys.begin(), keys.end());

  UsedNames names;
  std::string items;
  bool made = false;
  for (const std::string& key : keys) {
    const Json& attachment = attachments[key];
    const auto name_it = attachment.is_object() ? attachment.find("name") : attachment.end();
    const bool has_name = attachment.is_object() && name_it != attachment.end() && name_it->is_string();
    const std::string candidate = safe_name(has_name ? name_it->get<std::string>() : "attachment");
    // The folder "<page> files" is made lazily, just before the first attachment is tried.
    if (!made) TRY(make_folder(dir / files_folder));
    made = true;
    // The name is taken only once the file is there: a skipped attachment leaves it free.
    UsedNames trial = names;
    const std::string file_name = trial.unique_name(candidate);
    // put returning false skips the attachment; a put error ends the whole page with that error.
    if (!TRY(put(key, dir / files_folder / file_name))) continue;
    names = std::move(trial);
    const std::string link = html_escape(files_folder) + "/" + html_escape(file_name);
    if (attachment.is_object()) {
      const auto ref = attachment.find("ref");
      if (ref != attachment.end() && ref->is_string()) {
        const std::string attribute = "ref=\"" + ref->get<std::string>() + "\"";
        // Each matching ref attribute in the body gains a src attribute, placed before it, holding
        // the copied file's relative link.
        replace_all(body, attribute, "src=\"" + link + "\" " + attribute);
      }
    }
    items += list_item(link, html_escape(file_name));
  }
  // No attachment was there to copy: no empty folder beside the page.
  std::error_code ec;
  if (made && items.empty()) fs::remove(dir / files_folder, ec);
  return items;
}

std::string note_page(const Json& note, std::string_view title, std::string_view body,
                      std::string_view attachment_items) {
  const std::string escaped_title = html_escape(title);
  std::string page;
  page.reserve(body.size() + 1024);
  page.append(kPageStart).append(escaped_title).append(kPageStyle).append(escaped_title).append(kPageMeta);
  page.append(tag_line(note)).append("</p>").append(body);
  // The attachment list is added only when at least one file was copied.
  if (!attachment_items.empty()) page.append("<h3>Attachments</h3><ul>").append(attachment_items).append("</ul>");
  page.append(kPageEnd);
  return page;
}

Result<void> write_html_copy(const fs::path& root, const LocalStore& store, const fs::path& export_dir) {
  const std::map<std::string, std::string> titles = notebook_titles(store.meta);
  std::map<std::string, Group> groups;  // by title, so the index lists them in byte order
  UsedNames group_folders;
  // The archive and the index sit beside the group folders; a notebook titled like them
  // must not take their names.
  group_folders.unique_name("Quillberry backup.zip");
  group_folders.unique_name("index.html");

  for (const Json& note : store.notes) {
    std::string group_title = "Notes";
    // Recycled notes go to "Recycle bin" whatever their notebook; a parent_id with no known
    // notebook leaves the note in "Notes".
    if (is_true(note, "recycle")) {
      group_title = "Recycle bin";
    } else if (const auto it = titles.find(text_member(note, "parent_id")); it != titles.end()) {
      group_title = it->second;
    }
    // Groups are keyed by title, so notebooks with the same title share one folder and one index
    // section.
    auto [group_it, first] = groups.try_emplace(group_title);
    Group& group = group_it->second;
    // The folder name is chosen once, when the group first appears; a notebook titled "index.html"
    // gets "index.html (2)" because that name was reserved above.
    if (first) group.folder = group_folders.unique_name(safe_name(group_title));

    std::string title = trim_white_space(text_member(note, "title"));
    if (title.empty()) title = "Untitled";
    // Page names are unique per group only, since each group has its own folder.
    const std::string page_name = group.pages.unique_name(safe_name(title));
    const fs::path group_dir = export_dir / group.folder;
    TRY(make_folder(group_dir));

    std::string body;
    std::string attachment_items;
    // An encrypted note's content is not exported: its page gets a fixed notice and no
    // attachments.
    if (is_true(note, "encrypt")) {
      body = kEncryptedBody;
    } else {
      body = text_member(note, "content");
      const auto attachments = note.is_object() ? note.find("attachment") : note.end();
      if (note.is_object() && attachments != note.end() && attachments->is_object() && !attachments->empty()) {
        attachment_items = TRY(place_attachments(note, group_dir, page_name, body, copy_from_store(root, note)));
      }
    }

    TRY(write_new_file(group_dir / (page_name + ".html"), note_page(note, title, body, attachment_items)));

    group.items += list_item(html_escape(group.folder) + "/" + html_escape(page_name) + ".html", html_escape(title));
  }

  std::string index(kIndexStart);
  // The count covers all notes, recycled ones included.
  index += std::to_string(store.notes.size());
  index += kIndexCount;
  for (const auto& [title, group] : groups) {
    index += "<h2>" + html_escape(title) + "</h2><ul>" + group.items + "</ul>";
  }
  index += kPageEnd;
  // The index is written last, so a failure on any note leaves no index.html.
  return write_new_file(export_dir / "index.html", index);
}
