/*
 * Ties the update steps together for the page's three commands. use_update_channel stores the
 * channel under a mutex and each command works on a copy of it. update_check asks the manifest
 * endpoint; update_install runs install_update, which in order parses the key, fetches the
 * manifest again, parses the signature, downloads the package into a private file, verifies it
 * through the same descriptor, runs the installer on its path and finally requests a restart.
 * install_mutex lets one install run at a time, and a second one is refused rather than queued.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "nas/http_client.hpp"
#include "storage/paths.hpp"
#include "update/installer.hpp"
#include "update/minisign.hpp"
#include "update/restart.hpp"

namespace {

namespace fs = std::filesystem;

// Manifests are capped at 1 MiB and packages at 256 MiB; an answer past its cap is refused as too
// large.
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::size_t kMaxPackage = std::size_t{256} << 20;
constexpr std::chrono::seconds kManifestTime{30};
constexpr std::chrono::seconds kPackageTime{600};

std::mutex channel_mutex;
std::optional<UpdateChannel> current_channel;
std::mutex install_mutex;

std::optional<UpdateChannel> channel() {
  std::lock_guard lock(channel_mutex);
  return current_channel;
}

// Each call makes a fresh client, with the channel's trust file as its ca_file when one is set.
Result<std::shared_ptr<HttpClient>> client_for(const UpdateChannel& channel) {
  ClientOptions options;
  options.ca_file = channel.trust;
  options.https_only = true;
  return HttpClient::create(options);
}

// A folder only this user can enter, holding the one file the package is written to. The
// installer runs as another user (root) and opens the file by its path, so the path must be
// one that no other user can replace between the check and the install.
class PackageFile {
 public:
  static Result<PackageFile> create() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // XDG_RUNTIME_DIR is used only when it is an absolute path to an existing directory; otherwise
    // the system's temporary folder is used.
    const fs::path base = runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime, ec)
                              ? fs::path(runtime)
                              : fs::temp_directory_path(ec);
    std::string folder = (base / "quillberry-update-XXXXXX").string();
    // mkdtemp creates a new folder with a random name and mode 0700, so an existing folder is
    // never reused.
    if (mkdtemp(folder.data()) == nullptr) return fail(saving_error());
    PackageFile file;
    file.folder_ = folder;
    file.path_ = file.folder_ / "quillberry-update.deb";
    // O_EXCL and O_NOFOLLOW make open fail on any existing file or symlink at that path; the new
    // file is 0600.
    file.fd_ = open(file.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file.fd_ < 0) return fail(saving_error());
    return file;
  }
  PackageFile(PackageFile&& other) noexcept
      : folder_(std::move(other.folder_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.folder_.clear();
  }
  PackageFile& operator=(PackageFile&&) = delete;
  // Destruction closes the descriptor and deletes the folder with the package, so every way out of
  // install_update, success included, removes the download.
  ~PackageFile() {
    if (fd_ >= 0) close(fd_);
    if (!folder_.empty()) {
      std::error_code ec;
      fs::remove_all(folder_, ec);
    }
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

  static std::string saving_error() {
    return std::string("The update could not be saved on this device: ") + std::strerror(errno);
  }

 private:
  PackageFile() = default;
  fs::path folder_;
  fs::path path_;
  int fd_ = -1;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> download(const HttpClient& client, const std::string& url, const PackageFile& file) {
  int write_errno = 0;
  HttpRequest request;
  request.url = url;
  request.time_limit = kPackageTime;
  request.max_body = kMaxPackage;
  request.on_body = [&](std::string_view piece, std::string_view) {
    if (write_all(file.fd(), piece)) return true;
    // errno is saved at the failing write, since later calls inside send may change it; a saved
    // value makes the failure a saving error, not a download error.
    write_errno = errno;
    return false;
  };
  auto response = client.send(request);
  if (!response && write_errno != 0) {
    errno = write_errno;
    return fail(PackageFile::saving_error());
  }
  if (!response) return fail("The update could not be downloaded: " + response.error());
  if (response->over_limit) return fail("The update package is too large");
  // Only 200 is accepted; the written file goes away with its folder when the PackageFile is
  // destroyed.
  if (response->status != 200)
    return fail("The update could not be downloaded: HTTP " + std::to_string(response->status));
  return {};
}

}  // namespace

void use_update_channel(std::optional<UpdateChannel> channel) {
  std::lock_guard lock(channel_mutex);
  current_channel = std::move(channel);
}

Result<std::optional<Release>> find_update(const UpdateChannel& channel) {
  auto client = TRY(client_for(channel));
  const UpdatePlatform platform = this_platform();
  HttpRequest request;
  request.url = expand_endpoint(channel.endpoint, kAppVersion, platform);
  request.headers = {{"Accept", "application/json"}};
  request.time_limit = kManifestTime;
  request.max_body = kMaxManifest;
  auto response = TRY(client->send(request));
  if (response.over_limit) return fail("The update server's answer is too large");
  // An endpoint may answer "nothing for you" without a body.
  if (response.status == 204) return std::optional<Release>{};
  if (response.status != 200) return fail("The update server answered with HTTP " + std::to_string(response.status));
  // kAppVersion is both substituted into the address and compared against the offered version.
  return read_manifest(response.body, kAppVersion, platform);
}

Result<void> install_update(const UpdateChannel& channel) {
  // try_to_lock makes a concurrent call fail at once instead of waiting behind an install whose
  // prompt may stay open.
  std::unique_lock busy(install_mutex, std::try_to_lock);
  if (!busy) return fail("An update is already being installed");
  const auto key = TRY(parse_minisign_public_key(channel.public_key));
  // The manifest is fetched anew, so the release installed is the one this call found, not one
  // from an earlier check.
  const auto release = TRY(find_update(channel));
  if (!release) return fail("There is no newer version to install");
  const auto signature = TRY(parse_minisign_signature(release->signature));
  auto client = TRY(client_for(channel));
  const PackageFile file = TRY(PackageFile::create());
  TRY(download(*client, release->url, file));
  // Verification reads the descriptor the download wrote to, and only after it passes is the
  // installer given the path.
  TRY(verify_minisign(key, signature, file.fd()));
  TRY(run_installer(channel.installer, file.path()));
  // The restart program must exist and be executable; otherwise the installed update is reported
  // as an error asking the user to start the program again.
  if (access(channel.restart.c_str(), X_OK) != 0)
    return fail("The update was installed; start Quillberry again to use it");
  request_restart(channel.restart);
  return {};
}

// Reports only whether a channel is set; nothing is asked of the network.
Result<Json> update_supported(Session&) { return Json(channel().has_value()); }

Result<Json> update_check(Session&) {
  const auto ch = channel();
  if (!ch) return fail("This build cannot update itself");
  const auto release = TRY(find_update(*ch));
  // Null means no newer version was offered.
  return release ? Json(release->version) : Json(nullptr);
}

Result<Json> update_install(Session&) {
  const auto ch = channel();
  if (!ch) return fail("This build cannot update itself");
  TRY(install_update(*ch));
  return Json(nullptr);
}
