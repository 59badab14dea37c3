// Every file the host writes goes through here: a reader sees the old file or the whole
// new one, never a mix, and the new one survives a power cut once it is in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/unique_fd.hpp"
#include "util/result.hpp"

// A file written front to back, as its bytes arrive, that takes the place of `target` only
// when it is whole. The bytes go to a hidden temporary file in the same folder
// (".<name>.<16 hex>.tmp"); commit() fsyncs it, renames it over the target and fsyncs the
// folder. Until then the target is untouched, and a writer dropped before commit() (a
// failure, a transfer stopped half-way) removes its temporary file again.
//
// Errors are the texts of write_file_atomically. Not thread-safe; two writers of the same
// target may run at once (the later rename wins).
class AtomicFile {
 public:
  // Creates missing parent folders and the temporary file.
  static Result<AtomicFile> create(const std::filesystem::path& target);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  Result<void> write(std::string_view bytes);
  Result<void> commit();
  // Removes the temporary file; the writer is spent.
  void abort();

  // The temporary file's descriptor, for copying into it inside the kernel; the writer's
  // failure texts stay the caller's job then (see fail_with).
  int fd() const { return fd_.get(); }
  // Abandons the file with "Could not save on this device: " + the system's text for `err`.
  Result<void> fail_with(int err);
  std::uint64_t written() const { return written_; }

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd);

  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  std::uint64_t handed_ = 0;  // bytes whose write-back to the disk has been started
  bool done_ = false;
};

// A new hidden file beside `target` (".<name>.<16 hex>.tmp"), created exclusively, for
// bytes that take the target's place only once whole. The error is the system's text.
struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
};
Result<TempFile> create_temp_beside(const std::filesystem::path& target);

// Renames without ever replacing an existing `to`. Returns 0 or errno (EEXIST when `to`
// is taken), also on file systems that cannot rename that way themselves.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole file at once: AtomicFile::create, write, commit. Errors: "Bad path"; the
// folder's system error; "Could not save on this device: " + the system's description.
// Thread-safe for the same target (the later rename wins).
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// A rename or a new file is durable only once the folder holding its name is on disk too.
// Best effort: a folder that cannot be opened is left as it is.
void sync_folder(const std::filesystem::path& dir);

// Reads a whole file. A missing file is std::nullopt, not an error.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);
