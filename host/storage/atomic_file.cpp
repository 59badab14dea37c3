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
#include <utility>

#include "storage/paths.hpp"
#include "storage/unique_fd.hpp"
#include "util/codec.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestBase = 200;
constexpr std::uint64_t kWriteBackStep = std::uint64_t{2} << 20;

std::string system_error(int err) { return std::strerror(err); }
std::string save_error(int err) { return "Could not save on this device: " + system_error(err); }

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

AtomicFile::AtomicFile(fs::path target, fs::path temp, UniqueFd fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      written_(other.written_),
      handed_(other.handed_),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() { abort(); }

Result<TempFile> create_temp_beside(const fs::path& target) {
  const auto suffix = random_suffix();
  if (!suffix) return fail(suffix.error());
  const fs::path name = target.filename();
  std::string_view raw_name = name.native();
  // The temporary name adds 22 bytes; a target near the file system's 255 lends it only
  // its beginning.
  if (raw_name.size() > kLongestBase) {
    raw_name = raw_name.substr(0, kLongestBase);
    while (!raw_name.empty() && (static_cast<unsigned char>(raw_name.back()) & 0xc0) == 0x80) raw_name.remove_suffix(1);
    if (!raw_name.empty() && static_cast<unsigned char>(raw_name.back()) >= 0xc0) raw_name.remove_suffix(1);
  }
  const bool utf8 = g_utf8_validate(raw_name.data(), static_cast<gssize>(raw_name.size()), nullptr);
  fs::path temp = target.parent_path() /
                  ("." + (utf8 ? std::string(raw_name) : std::string("f")) + "." + hex_lower(*suffix) + ".tmp");
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail(system_error(errno));
  return TempFile{std::move(temp), std::move(fd)};
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link fails on an existing name, and where there
  // are no hard links either, checking first leaves only a tiny window.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<AtomicFile> AtomicFile::create(const fs::path& target) {
  const fs::path parent = target.parent_path();
  const fs::path name = target.filename();
  if (parent.empty() || name.empty() || name == "." || name == "..") return fail("Bad path");
  TRY(make_dirs(parent));
  auto temp = create_temp_beside(target);
  if (!temp) return fail("Could not save on this device: " + temp.error());
  return AtomicFile(target, std::move(temp->path), std::move(temp->fd));
}

void AtomicFile::abort() {
  if (done_) return;
  done_ = true;
  fd_.reset();
  ::unlink(temp_.c_str());
}

Result<void> AtomicFile::fail_with(int err) {
  abort();
  return fail(save_error(err));
}

Result<void> AtomicFile::write(std::string_view bytes) {
  if (done_) return fail(save_error(EBADF));
  if (const int err = write_all(fd_.get(), bytes); err != 0) return fail_with(err);
  written_ += bytes.size();
  // A large file's bytes start on their way to the disk while the next ones are made, so
  // that commit()'s fsync waits for the last stretch only, not for all of it.
  if (written_ - handed_ >= kWriteBackStep) {
    ::sync_file_range(fd_.get(), static_cast<off_t>(handed_), static_cast<off_t>(written_ - handed_),
                      SYNC_FILE_RANGE_WRITE);
    handed_ = written_;
  }
  return {};
}

Result<void> AtomicFile::commit() {
  if (done_) return fail(save_error(EBADF));
  if (::fsync(fd_.get()) != 0) return fail_with(errno);
  if (const int err = fd_.close(); err != 0) return fail_with(err);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail_with(errno);
  done_ = true;
  sync_folder(target_.parent_path());
  return {};
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  AtomicFile file = TRY(AtomicFile::create(target));
  TRY(file.write(bytes));
  return file.commit();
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
