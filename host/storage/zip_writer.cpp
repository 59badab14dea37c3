/*
 * Builds a stored-only ZIP archive in one forward pass. Each add or add_file writes a local
 * header, the name and the data, then appends the matching central record to directory_; offset_
 * tracks where the next local header starts. finish writes directory_ and the end record and
 * closes the file. Small writes collect in buffer_ until flush, and add_file flushes before its
 * kernel copy so that buffered bytes land ahead of the copied data. Until finish succeeds,
 * finished_ stays false and the destructor deletes the file.
 */
#include "storage/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/file_copy.hpp"

namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kReadStep = std::size_t{1} << 20;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kVersion = 20;
// General-purpose flag bit 11, which marks the names as UTF-8.
constexpr std::uint16_t kUtf8Names = 0x0800;
// A DOS date packs (year-1980)<<9 | month<<5 | day, so 0<<9 | 1<<5 | 1 = 33.
constexpr std::uint16_t kDosDate1980 = 33;  // 1980-01-01: the format's earliest date

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Offsets 4..29 of the local header, repeated verbatim in the central record.
std::string shared_fields(std::string_view name, std::uint32_t crc, std::uint32_t size) {
  std::string out;
  put16(out, kVersion);
  put16(out, kUtf8Names);
  put16(out, 0);  // stored
  put16(out, 0);  // time 00:00:00
  put16(out, kDosDate1980);
  put32(out, crc);
  // The compressed and uncompressed sizes are equal because entries are stored without
  // compression.
  put32(out, size);
  put32(out, size);
  // This cast cannot truncate: add and add_file first call zip_entry_fits, which limits names to
  // 0xFFFF bytes.
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, 0);  // no extra field
  return out;
}

ZipError io_error(int err) { return ZipError{false, std::strerror(err)}; }

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace

bool zip_entry_fits(std::uint64_t offset, std::uint64_t size, std::size_t name_length) {
  // Values must stay strictly below the all-ones limits. The offset checked is where this entry's
  // local header will start, which is also the value its central record stores.
  return size < kMax32 && offset < kMax32 && name_length <= 0xFFFF;
}

bool zip_directory_fits(std::uint64_t entries, std::uint64_t offset, std::uint64_t size) {
  return entries < 0xFFFF && offset < kMax32 && size <= kMax32;
}

std::string zip_local_header(std::string_view name, std::uint32_t crc, std::uint32_t size) {
  std::string out;
  put32(out, 0x04034b50);
  return out + shared_fields(name, crc, size);
}

std::string zip_central_record(std::string_view name, std::uint32_t crc, std::uint32_t size, std::uint32_t offset) {
  std::string out;
  put32(out, 0x02014b50);
  put16(out, kVersion);  // made by
  out += shared_fields(name, crc, size);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, offset);
  return out;
}

std::string zip_end_record(std::uint16_t entries, std::uint32_t directory_size, std::uint32_t directory_offset) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the central directory
  put16(out, entries);
  put16(out, entries);
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);  // comment length
  return out;
}

ZipWriter::ZipWriter(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {
  buffer_.reserve(kBufferSize);
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      directory_(std::move(other.directory_)),
      offset_(other.offset_),
      entries_(other.entries_),
      finished_(std::exchange(other.finished_, true)) {}

ZipWriter::~ZipWriter() {
  if (finished_) return;
  fd_.reset();
  ::unlink(path_.c_str());
}

ZipResult<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  // O_EXCL makes this fail if the path already exists, so the destructor only ever unlinks a file
  // this writer created.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(io_error(errno));
  return ZipWriter(path, std::move(fd));
}

ZipResult<void> ZipWriter::flush() {
  if (const int err = write_all(fd_.get(), buffer_); err != 0) return std::unexpected(io_error(err));
  buffer_.clear();
  return {};
}

ZipResult<void> ZipWriter::write(std::string_view bytes) {
  // Flushing first keeps the bytes in order: anything already buffered must reach the file before
  // this piece, whether the piece is buffered or written directly.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // Large pieces skip the buffer: copying them through it would only add work.
  if (bytes.size() >= kBufferSize) {
    if (const int err = write_all(fd_.get(), bytes); err != 0) return std::unexpected(io_error(err));
    return {};
  }
  buffer_.append(bytes);
  return {};
}

ZipResult<void> ZipWriter::add(std::string_view name, std::string_view bytes) {
  // Checked before anything is written, so an entry that is too large leaves the archive
  // unchanged.
  if (!zip_entry_fits(offset_, bytes.size(), name.size())) return std::unexpected(ZipError{true, {}});
  const std::uint32_t crc = crc32_of(bytes);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const std::string header = zip_local_header(name, crc, size);
  for (const std::string_view piece : {std::string_view(header), name, bytes}) {
    if (auto written = write(piece); !written) return written;
  }
  directory_ += zip_central_record(name, crc, size, static_cast<std::uint32_t>(offset_));
  directory_ += name;
  // 30 is the fixed size of the local header (a 4-byte signature plus 26 bytes of shared fields).
  // For example, a 10-byte name with 100 bytes of data advances offset_ by 140.
  offset_ += 30 + name.size() + bytes.size();
  ++entries_;
  return {};
}

ZipResult<void> ZipWriter::add_file(std::string_view name, int fd, std::uint64_t size) {
  if (!zip_entry_fits(offset_, size, name.size())) return std::unexpected(ZipError{true, {}});
  scratch_.resize(kReadStep);
  uLong crc = crc32_z(0, nullptr, 0);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadStep, size - at));
    const ssize_t n = ::pread(fd, scratch_.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(errno));
    if (n == 0) return std::unexpected(io_error(EIO));  // the file shrank since it was measured
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(scratch_.data()), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  const auto size32 = static_cast<std::uint32_t>(size);
  const std::string header = zip_local_header(name, static_cast<std::uint32_t>(crc), size32);
  for (const std::string_view piece : {std::string_view(header), name}) {
    if (auto written = write(piece); !written) return written;
  }
  // The header and name must be on disk before copy_range writes straight to fd_, which bypasses
  // buffer_.
  if (auto flushed = flush(); !flushed) return flushed;
  // Copies from offset 0 of fd, which is the same range of size bytes that was hashed above.
  if (const int err = copy_range(fd, 0, size, fd_.get()); err != 0) return std::unexpected(io_error(err));
  directory_ += zip_central_record(name, static_cast<std::uint32_t>(crc), size32, static_cast<std::uint32_t>(offset_));
  directory_ += name;
  offset_ += 30 + name.size() + size;
  ++entries_;
  return {};
}

ZipResult<void> ZipWriter::finish() {
  if (!zip_directory_fits(entries_, offset_, directory_.size())) return std::unexpected(ZipError{true, {}});
  const std::string end =
      zip_end_record(static_cast<std::uint16_t>(entries_), static_cast<std::uint32_t>(directory_.size()),
                     static_cast<std::uint32_t>(offset_));
  for (const std::string_view piece : {std::string_view(directory_), std::string_view(end)}) {
    if (auto written = write(piece); !written) return written;
  }
  if (auto flushed = flush(); !flushed) return flushed;
  // close reports errors that some file systems only show at close. finished_ is set only after it
  // succeeds, so a failure here still deletes the archive.
  if (const int err = fd_.close(); err != 0) return std::unexpected(io_error(err));
  finished_ = true;
  return {};
}
