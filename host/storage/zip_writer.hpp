// Writes a ZIP archive of stored (uncompressed) entries front to back, in the classic
// format without ZIP64, so every unzip tool and the page's own reader can open it.
// Entries carry UTF-8 names, a fixed 1980-01-01 00:00 time stamp and zlib's CRC-32.
//
// The archive is created exclusively (an existing file is never replaced) and written
// through an 8 KiB buffer. An archive that is not finished, because a step failed or the
// writer was dropped, is removed again: a truncated backup must not look like a good one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/unique_fd.hpp"

struct ZipError {
  bool too_large = false;  // a size, offset or count past the classic format's limits
  std::string reason;      // the system's description of an I/O failure
};
template <class T>
using ZipResult = std::expected<T, ZipError>;

// The classic format's limits; the all-ones values are reserved as ZIP64 markers.
bool zip_entry_fits(std::uint64_t offset, std::uint64_t size, std::size_t name_length);
bool zip_directory_fits(std::uint64_t entries, std::uint64_t offset, std::uint64_t size);

// The fixed-size records, little-endian, each followed by nothing (the caller appends the
// name where the format puts it).
std::string zip_local_header(std::string_view name, std::uint32_t crc, std::uint32_t size);
std::string zip_central_record(std::string_view name, std::uint32_t crc, std::uint32_t size, std::uint32_t offset);
std::string zip_end_record(std::uint16_t entries, std::uint32_t directory_size, std::uint32_t directory_offset);

class ZipWriter {
 public:
  static ZipResult<ZipWriter> create(const std::filesystem::path& path);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  // Appends one stored entry.
  ZipResult<void> add(std::string_view name, std::string_view bytes);
  // Appends one stored entry holding the first `size` bytes of the open file `fd`: read once
  // through a small buffer for the CRC (which the header needs first), then copied into the
  // archive inside the kernel, so no file is ever held whole.
  ZipResult<void> add_file(std::string_view name, int fd, std::uint64_t size);
  // Writes the central directory and the end record and closes the file.
  ZipResult<void> finish();

 private:
  explicit ZipWriter(std::filesystem::path path, UniqueFd fd);
  ZipResult<void> write(std::string_view bytes);
  ZipResult<void> flush();

  std::filesystem::path path_;
  UniqueFd fd_;
  std::string buffer_;     // pending bytes, never more than kBufferSize
  std::string directory_;  // central directory records, written at the end
  std::string scratch_;    // the buffer add_file reads through
  std::uint64_t offset_ = 0;
  std::uint64_t entries_ = 0;
  bool finished_ = false;
};
