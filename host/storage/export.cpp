/*
 * Builds a new export folder in Downloads holding a stored ZIP of the local store's files and the
 * HTML copy written by write_html_copy. export_local_store loads the store, refuses an empty one,
 * claims a fresh folder with mkdir, then writes the archive before the HTML pages. local_export
 * resolves the Downloads and store folders and returns the new folder's path as text.
 */
#include "storage/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "storage/atomic_file.hpp"
#include "storage/export_html.hpp"
#include "storage/local_store.hpp"
#include "storage/paths.hpp"
#include "storage/unique_fd.hpp"
#include "storage/zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

std::string could_not_write(std::string_view reason) { return "Could not write the backup: " + std::string(reason); }

std::string zip_error_text(const ZipError& error) {
  // A size overflow gets its own message telling the user what to do; every other zip failure is
  // wrapped with its reason.
  return error.too_large ? std::string(kBackupTooLarge) : could_not_write(error.reason);
}

// Every non-hidden file below `dir`, as "/"-joined paths relative to the root. Hidden
// names cover the atomic writer's temporary files, which must never be restored.
Result<void> collect_files(const fs::path& dir, const std::string& prefix, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    const std::string relative = prefix + name;
    std::error_code type_ec;
    // symlink_status does not follow links, so a linked folder is listed as one entry rather than
    // walked; if the type cannot be read, the entry is listed as a file.
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
      TRY(collect_files(it->path(), relative + "/", out));
    } else {
      out.push_back(relative);
    }
  }
  if (ec) return fail(could_not_write(ec.message()));
  return {};
}

}  // namespace

std::string export_label(std::string_view label) {
  std::string out;
  for (const char c : label) {
    // Stops at 20 kept characters, not 20 read ones: "my NAS (home)" gives "myNAShome".
    if (out.size() == 20) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) out += c;
  }
  return out;
}

Result<void> write_backup_archive(const fs::path& root, const fs::path& archive) {
  std::vector<std::string> entries;
  TRY(collect_files(root, "", entries));
  // Sorted so the archive's entry order depends only on the names, not on the order the directory
  // listing returned.
  std::sort(entries.begin(), entries.end());

  auto writer = ZipWriter::create(archive);
  if (!writer) return fail(zip_error_text(writer.error()));
  for (const std::string& entry : entries) {
    const UniqueFd file(::open((root / entry).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0) return fail(could_not_write(std::strerror(errno)));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (auto added = writer->add_file(entry, file.get(), size); !added) return fail(zip_error_text(added.error()));
  }
  if (auto finished = writer->finish(); !finished) return fail(zip_error_text(finished.error()));
  return {};
}

Result<fs::path> export_local_store(const fs::path& root, const fs::path& downloads, std::string_view label) {
  const std::string base = "Quillberry export " + export_label(label);
  // The store is loaded before anything is created, so an empty or unreadable store leaves no
  // folder behind.
  const LocalStore store = TRY(load_local_store(root));
  if (store.notes.empty()) return fail("There are no notes to export yet");

  if (auto made = make_dirs(downloads); !made) return fail("Could not export: " + made.error());
  fs::path folder;
  // mkdir itself decides which name is free, so two exports at once cannot share a folder.
  for (unsigned n = 1;; ++n) {
    folder = downloads / (n == 1 ? base : base + " (" + std::to_string(n) + ")");
    // The first export is "Quillberry export x", later ones "Quillberry export x (2)", "(3)" and
    // so on; any error other than a taken name stops the export.
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return fail("Could not export: " + std::string(std::strerror(errno)));
  }

  TRY(write_backup_archive(root, folder / "Quillberry backup.zip"));
  TRY(write_html_copy(root, store, folder));
  return folder;
}

Result<Json> local_export(Session&, const std::string& label) {
  const fs::path downloads = TRY(downloads_dir());
  const fs::path root = TRY(local_root());
  return TRY(export_local_store(root, downloads, label)).string();
}
