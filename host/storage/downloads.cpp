/*
 * Turns a requested name and an optional folder into a target inside Downloads, then fills a
 * temporary file beside it and renames that file to the first free name. DownloadFile owns the
 * temporary path and descriptor: create makes both, write and copy_from append, publish closes and
 * renames, and the destructor unlinks the temporary file whenever publish has not succeeded.
 * save_into_downloads runs that sequence in one call for bytes already in memory.
 */
#include "storage/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "storage/atomic_file.hpp"
#include "storage/file_copy.hpp"
#include "storage/paths.hpp"
#include "storage/unique_fd.hpp"
#include "util/utf8_text.hpp"

namespace fs = std::filesystem;

namespace {

// One folder name that cannot climb out of Downloads or hide itself; empty means Downloads.
std::string sub_folder_name(std::string_view folder) {
  std::string name = trim_white_space(folder);
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
  }
  // Checked after the separators are replaced: "../x" has become ".._x", which still starts with a
  // dot and so falls back to Downloads itself.
  if (!name.empty() && name.front() == '.') return {};
  return name;
}

// The last component of `name` read as a path. A hidden or missing name becomes
// "attachment" so a download can never plant a dot file such as ".bashrc".
std::string file_name_of(std::string_view name) {
  std::string_view last;
  std::size_t start = 0;
  // The bound is <= so the piece after the last "/" is read even when empty; "docs/report.pdf/"
  // still yields "report.pdf". A ".." piece is kept as a candidate and is then refused by the dot
  // test below.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last.front() == '.') return "attachment";
  std::string out(last);
  // A zero byte would silently cut the path short at the system call.
  for (char& c : out) {
    if (c == '\0') c = '_';
  }
  return out;
}

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

DownloadFile::DownloadFile(fs::path dir, std::string file_name, fs::path temp, UniqueFd fd)
    : dir_(std::move(dir)), file_name_(std::move(file_name)), temp_(std::move(temp)), fd_(std::move(fd)) {}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      file_name_(std::move(other.file_name_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      published_(std::exchange(other.published_, true)) {}

DownloadFile::~DownloadFile() {
  if (published_) return;
  // This also runs after a failed publish, because a close error there leaves published_ false.
  fd_.reset();
  ::unlink(temp_.c_str());
}

Result<DownloadFile> DownloadFile::create(const fs::path& downloads, std::string_view name,
                                          std::optional<std::string_view> folder) {
  fs::path dir = downloads;
  if (folder) {
    if (const std::string sub = sub_folder_name(*folder); !sub.empty()) dir /= sub;
  }
  TRY(make_dirs(dir));
  std::string file_name = file_name_of(name);
  TempFile temp = TRY(create_temp_beside(dir / file_name));
  return DownloadFile(std::move(dir), std::move(file_name), std::move(temp.path), std::move(temp.fd));
}

Result<void> DownloadFile::write(std::string_view bytes) {
  if (const int err = write_all(fd_.get(), bytes); err != 0) return fail(system_text(err));
  return {};
}

Result<void> DownloadFile::copy_from(int from) {
  if (const int err = copy_to_end(from, fd_.get()); err != 0) return fail(system_text(err));
  return {};
}

Result<fs::path> DownloadFile::publish() {
  // Some file systems report a failed write only here.
  if (const int err = fd_.close(); err != 0) return fail(system_text(err));
  // The split is at the last dot, so "README" becomes "README (2)" and "photo.jpg" becomes "photo
  // (2).jpg".
  const std::size_t dot = file_name_.rfind('.');
  const std::string stem = dot == std::string::npos ? file_name_ : file_name_.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : file_name_.substr(dot);
  for (unsigned n = 1;; ++n) {
    const fs::path path = dir_ / (n == 1 ? file_name_ : stem + " (" + std::to_string(n) + ")" + extension);
    // The rename itself refuses a taken name, so two saves racing for one name each get their own
    // file. Only EEXIST moves on to the next number; any other error ends the save.
    const int err = rename_no_replace(temp_, path);
    if (err == EEXIST) continue;
    if (err != 0) return fail(system_text(err));
    published_ = true;
    return path;
  }
}

Result<fs::path> save_into_downloads(const fs::path& downloads, std::string_view name,
                                     std::optional<std::string_view> folder, std::string_view bytes) {
  // If write or publish fails, file goes out of scope unpublished and its temporary file is
  // removed.
  DownloadFile file = TRY(DownloadFile::create(downloads, name, folder));
  TRY(file.write(bytes));
  return file.publish();
}

Result<fs::path> save_to_downloads(std::string_view name, std::optional<std::string_view> folder,
                                   std::string_view bytes) {
  const fs::path downloads = TRY(downloads_dir());
  return save_into_downloads(downloads, name, folder, bytes);
}
