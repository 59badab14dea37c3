// Saving a file the user asked for into their Downloads folder. Shared by the NAS
// attachment download and the local store, so both name files the same way.
//
// Never overwrites: the file gets the first free name, "photo.jpg", then "photo (2).jpg"
// ("archive.tar.gz" -> "archive.tar (2).gz"). Never leaves the folder: `name` is reduced to
// its last path component and `folder` to a single harmless folder name ("a/b" -> "a_b";
// "../x", ".hidden" or only spaces -> the Downloads folder itself). Never looks finished
// before it is: the bytes go to a hidden temporary file that takes its name only when
// whole, and is removed when the save fails or is given up.
//
// Thread-safety: callable from any thread; two saves of the same name at once get
// different files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/unique_fd.hpp"
#include "util/result.hpp"

// A save into Downloads whose bytes arrive in pieces (a download streamed from the NAS, a
// copy made in the kernel). Errors are the system's description of what failed.
class DownloadFile {
 public:
  // Makes the (sub-)folder and the temporary file.
  static Result<DownloadFile> create(const std::filesystem::path& downloads, std::string_view name,
                                     std::optional<std::string_view> folder);
  DownloadFile(DownloadFile&& other) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();  // removes the temporary file unless published

  Result<void> write(std::string_view bytes);
  // Appends the rest of the open file `from`, copied inside the kernel.
  Result<void> copy_from(int from);
  // Gives the file its name and returns the full path. No fsync: the original is still
  // on the NAS or in the local store, and waiting for the disk would double a large save.
  Result<std::filesystem::path> publish();

 private:
  DownloadFile(std::filesystem::path dir, std::string file_name, std::filesystem::path temp, UniqueFd fd);

  std::filesystem::path dir_;
  std::string file_name_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  bool published_ = false;
};

// The whole file at once into the user's Downloads folder, or its sub-folder `folder`;
// returns the full path of the new file. Errors: the Downloads folder's lookup text, or the
// system's description of a failure to make the folder or to create or write the file.
Result<std::filesystem::path> save_to_downloads(std::string_view name, std::optional<std::string_view> folder,
                                                std::string_view bytes);

// The same, into an already resolved Downloads folder.
Result<std::filesystem::path> save_into_downloads(const std::filesystem::path& downloads, std::string_view name,
                                                  std::optional<std::string_view> folder, std::string_view bytes);
