#include "storage/paths.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "util/codec.hpp"
#include "util/utf8_text.hpp"

namespace fs = std::filesystem;

namespace {

Result<fs::path> home_dir() {
  // $HOME first: GLib's g_get_home_dir() caches the password database entry, which would
  // ignore the throw-away homes that tests set per run.
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home);
  const char* fallback = g_get_home_dir();
  if (fallback != nullptr && fallback[0] == '/') return fs::path(fallback);
  return fail("Could not find the home folder");
}

Result<fs::path> xdg_base(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return fs::path(value);
  return TRY(home_dir()) / fallback;
}

}  // namespace

Result<fs::path> config_dir() { return TRY(xdg_base("XDG_CONFIG_HOME", ".config")) / kAppId; }

Result<fs::path> data_dir() { return TRY(xdg_base("XDG_DATA_HOME", ".local/share")) / kAppId; }

Result<fs::path> cache_root() { return TRY(data_dir()) / "cache"; }

Result<fs::path> downloads_dir() {
  // GLib reads user-dirs.dirs once per process; tests give every run its own process.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir != nullptr && dir[0] == '/') {
    // When no Downloads entry exists GLib answers the home folder itself; saving loose
    // files there would surprise the user, so use ~/Downloads instead.
    auto home = home_dir();
    if (!home || fs::path(dir) != *home) return fs::path(dir);
  }
  return TRY(home_dir()) / "Downloads";
}

std::string account_key(std::string_view url, std::string_view user) {
  // A no-break space typed around a name names the same account as none.
  std::string u = trim_white_space(url);
  while (!u.empty() && u.back() == '/') u.pop_back();
  return trim_white_space(user) + "@" + lower_case(u);
}

std::string account_folder_name(std::string_view url, std::string_view user) { return md5_hex(account_key(url, user)); }

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}
