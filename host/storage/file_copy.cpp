/*
 * Copies bytes between descriptors with copy_file_range in steps of at most 1 GiB. When the kernel
 * refuses the pair, it falls back to reads plus write_all through a 1 MiB buffer. A length of
 * UINT64_MAX means "until end of file"; a file that ends before an exact length yields EIO.
 */
#include "storage/file_copy.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "storage/unique_fd.hpp"

namespace {

// The cap on one copy_file_range call (1 GiB); kBuffer is the fallback's chunk (1 MiB).
constexpr std::size_t kStep = std::size_t{1} << 30;
constexpr std::size_t kBuffer = std::size_t{1} << 20;

// The kernel refuses some pairs (other file systems before 5.19, special files); those are
// copied through a buffer instead.
bool kernel_cannot(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int copy_through_buffer(int from, off_t* offset, std::uint64_t length, int to) {
  std::vector<char> buffer(kBuffer);
  while (length > 0) {
    const std::size_t want = length < kBuffer ? static_cast<std::size_t>(length) : kBuffer;
    const ssize_t n = offset ? ::pread(from, buffer.data(), want, *offset) : ::read(from, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file finishes an open-ended copy but is an error when an exact count was asked.
    if (n == 0) return length == UINT64_MAX ? 0 : EIO;
    if (const int err = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))); err != 0)
      return err;
    if (offset) *offset += n;
    if (length != UINT64_MAX) length -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

// `length` UINT64_MAX: up to the end of `from`.
int copy(int from, off_t* offset, std::uint64_t length, int to) {
  while (length > 0) {
    const std::size_t want = length < kStep ? static_cast<std::size_t>(length) : kStep;
    const ssize_t n = ::copy_file_range(from, offset, to, nullptr, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The fallback gets the remaining length and the already advanced offset, so no byte is
      // copied twice.
      if (kernel_cannot(errno)) return copy_through_buffer(from, offset, length, to);
      return errno;
    }
    if (n == 0) return length == UINT64_MAX ? 0 : EIO;
    if (length != UINT64_MAX) length -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace

int copy_to_end(int from, int to) { return copy(from, nullptr, UINT64_MAX, to); }

int copy_range(int from, std::uint64_t offset, std::uint64_t length, int to) {
  // A local offset that copy_file_range and pread advance, leaving `from`'s own file offset
  // unchanged.
  auto at = static_cast<off_t>(offset);
  return copy(from, &at, length, to);
}
