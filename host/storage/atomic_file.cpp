#include "storage/atomic_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "storage/paths.hpp"
#include "storage/unique_fd.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

std::string system_error(int err) { return std::strerror(err); }

Result<std::array<std::uint8_t, 8>> random_suffix() {
  std::array<std::uint8_t, 8> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  const fs::path name = target.filename();
  if (parent.empty() || name.empty() || name == "." || name == "..") return fail("Bad path");
  TRY(make_dirs(parent));

  const auto suffix = random_suffix();
  if (!suffix) return fail(suffix.error());
  const std::string& raw_name = name.native();
  const bool utf8 = g_utf8_validate(raw_name.data(), static_cast<gssize>(raw_name.size()), nullptr);
  const fs::path temp = parent / ("." + (utf8 ? raw_name : std::string("f")) + "." + hex_lower(*suffix) + ".tmp");

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail("Could not save on this device: " + system_error(errno));
  auto abandon = [&](const std::string& reason) -> Result<void> {
    ::unlink(temp.c_str());
    return fail("Could not save on this device: " + reason);
  };
  if (const int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    return abandon(system_error(err));
  }
  if (::fsync(fd) != 0) {
    const std::string reason = system_error(errno);
    ::close(fd);
    return abandon(reason);
  }
  if (::close(fd) != 0) return abandon(system_error(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(system_error(errno));
  sync_folder(parent);
  return {};
}

Result<std::optional<std::string>> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(system_error(errno));
  }
  const UniqueFd owner(fd);
  // Straight into a buffer of the file's size (one byte over, to see the end in the same
  // pass): a backup reads every attachment whole, and growing a string 64 KiB at a time
  // copied each one several times over.
  struct stat info {};
  std::size_t room = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 0;
  room = std::max<std::size_t>(room, 4096);
  std::string out;
  for (;;) {
    int error = 0;
    bool at_end = false;
    const std::size_t had = out.size();
    // Reserving first: g++ 12's resize_and_overwrite sets a wrong length when it has to grow
    // a short string itself.
    out.reserve(had + room);
    out.resize_and_overwrite(had + room, [&](char* data, std::size_t size) {
      std::size_t used = had;
      while (used < size) {
        const ssize_t n = ::read(fd, data + used, size - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = errno;
          break;
        }
        if (n == 0) {
          at_end = true;
          break;
        }
        used += static_cast<std::size_t>(n);
      }
      return used;
    });
    if (error != 0) return fail(system_error(error));
    if (at_end) break;
    room = out.size();  // the file grew while being read: double the buffer
  }
  return std::optional<std::string>(std::move(out));
}
