#include "storage/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
  if (!name.empty() && name.front() == '.') return {};
  return name;
}

// The last component of `name` read as a path. A hidden or missing name becomes
// "attachment" so a download can never plant a dot file such as ".bashrc".
std::string file_name_of(std::string_view name) {
  std::string_view last;
  std::size_t start = 0;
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

Result<fs::path> save_into_downloads(const fs::path& downloads, std::string_view name,
                                     std::optional<std::string_view> folder, std::string_view bytes) {
  fs::path target_dir = downloads;
  if (folder) {
    if (const std::string sub = sub_folder_name(*folder); !sub.empty()) target_dir /= sub;
  }
  TRY(make_dirs(target_dir));

  const std::string file_name = file_name_of(name);
  const std::size_t dot = file_name.rfind('.');
  const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : file_name.substr(dot);

  for (unsigned n = 1;; ++n) {
    const fs::path path = target_dir / (n == 1 ? file_name : stem + " (" + std::to_string(n) + ")" + extension);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail(system_text(errno));
    }
    // A half-written file would look like a finished download, so it goes again on failure.
    // No fsync: the original still exists on the NAS or in the local store.
    int err = write_all(fd.get(), bytes);
    if (err == 0) err = fd.close();
    if (err != 0) {
      fd.reset();
      ::unlink(path.c_str());
      return fail(system_text(err));
    }
    return path;
  }
}

Result<fs::path> save_to_downloads(std::string_view name, std::optional<std::string_view> folder,
                                   std::string_view bytes) {
  const fs::path downloads = TRY(downloads_dir());
  return save_into_downloads(downloads, name, folder, bytes);
}
