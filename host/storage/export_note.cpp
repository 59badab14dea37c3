/*
 * Writes one note as its own HTML page in a folder the user chose. It first refuses notes that are
 * not objects, locked notes, and folders that are relative or gone. Then it picks the first name
 * free for both the page and its " files" folder, and hands the writing to place_attachments and
 * write_new_export_file. A wrapper around `put` records every file it made, so a failure deletes
 * only those files and then their folder.
 */
#include "storage/export_note.hpp"

#include <string>
#include <vector>

#include "util/utf8_text.hpp"

namespace fs = std::filesystem;

namespace {

// A missing key or a non-string value reads as "".
std::string text_of(const Json& note, const char* key) {
  const auto it = note.find(key);
  return it != note.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// symlink_status makes a dangling link count as taken; any error other than not-found also counts
// as taken.
bool taken(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

Result<fs::path> export_note_to(const fs::path& folder, const Json& note, const PutAttachment& put) {
  if (!note.is_object()) return fail("Could not export: the note could not be read");
  if (const auto locked = note.find("encrypt"); locked != note.end() && locked->is_boolean() && *locked) {
    return fail("Could not export: a locked note is exported only by its own app");
  }
  std::error_code ec;
  if (!folder.is_absolute() || !fs::is_directory(folder, ec)) {
    return fail("Could not export: the chosen folder is not there any more");
  }

  std::string title = trim_white_space(text_of(note, "title"));
  if (title.empty()) title = "Untitled";
  const std::string base = safe_name(title);
  std::string name = base;
  // If "Plan.html" or "Plan files" exists, this tries "Plan (2)", then "Plan (3)", and so on.
  for (unsigned n = 2; taken(folder / (name + ".html")) || taken(folder / (name + " files")); ++n) {
    name = base + " (" + std::to_string(n) + ")";
  }

  std::string body = text_of(note, "content");
  std::vector<fs::path> copied;
  const PutAttachment recorded = [&](const std::string& key, const fs::path& target) -> Result<bool> {
    auto put_one = put(key, target);
    if (put_one && *put_one) copied.push_back(target);
    if (!put_one && taken(target)) copied.push_back(target);  // a half-written file is ours too
    return put_one;
  };
  // Invoked at once so that TRY returns into `written` rather than out of this function, which
  // still reaches the cleanup below.
  auto written = [&]() -> Result<void> {
    const std::string items = TRY(place_attachments(note, folder, name, body, recorded));
    return write_new_export_file(folder / (name + ".html"), note_page(note, title, body, items));
  }();
  if (!written) {
    // Only what this export made goes: the files it wrote, then their folder if now empty.
    for (const fs::path& file : copied) fs::remove(file, ec);
    // Fails quietly while the folder still holds anything, so it goes only once it is empty.
    fs::remove(folder / (name + " files"), ec);
    return std::unexpected(written.error());
  }
  return folder / (name + ".html");
}
