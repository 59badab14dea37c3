// The readable half of an export: one HTML page per note, grouped in a folder per
// notebook, the attachments copied beside each page, and an "index.html" listing them all.
// The pages are plain files meant for any browser, years from now, without Quillberry.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "storage/local_store.hpp"
#include "util/result.hpp"

// Replaces & < > and " with their entities, in that order; nothing else.
std::string html_escape(std::string_view text);

// A file or folder name made from a title: at most 100 characters (and 200 bytes, so that
// a suffix and ".html" still fit the file system's 255), characters that file systems or
// links choke on replaced by "_", white space and leading dots trimmed, "Untitled" when
// nothing is left.
std::string safe_name(std::string_view title);

// The names already used in one folder, compared lower-cased, so that "Plan" and "plan"
// never land on the same file on a case-insensitive disk.
class UsedNames {
 public:
  // Returns `name`, or name + " (n)" for the first n = 2, 3, ... not used yet, and records it.
  std::string unique_name(const std::string& name);

 private:
  std::set<std::string> lower_;
};

// Writes the attachment of the note under `key` into the new file `target` (never replacing
// one). Answers false when there is nothing to write (no such file), which leaves it out.
using PutAttachment = std::function<Result<bool>(const std::string& key, const std::filesystem::path& target)>;

// Creates the new file `path` (never replacing one) holding `bytes`; errors "Could not
// export: " + the system's description.
Result<void> write_new_export_file(const std::filesystem::path& path, std::string_view bytes);

// The local store's copy of the note's attachments, by their stored files under `root`.
PutAttachment copy_from_store(const std::filesystem::path& root, const Json& note);

// Puts the attachments of `note` into the folder `dir`/(page_name + " files") (made when the
// first one comes), in order of their keys, under unique safe names; points the inline
// pictures of `body` (by their ref) at the copies and drops Note Station's stand-in picture
// address. Returns the attachment list's items for the page.
Result<std::string> place_attachments(const Json& note, const std::filesystem::path& dir, const std::string& page_name,
                                      std::string& body, const PutAttachment& put);

// One note's page: title, tags, the body as it is, and the attachment list when not empty.
std::string note_page(const Json& note, std::string_view title, std::string_view body,
                      std::string_view attachment_items);

// Writes the pages of every note of `store` (read from `root`) and "index.html" into the
// existing folder `export_dir`. Every failure is "Could not export: " + the system's text.
Result<void> write_html_copy(const std::filesystem::path& root, const LocalStore& store,
                             const std::filesystem::path& export_dir);
