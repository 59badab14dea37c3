// A throw-away home for the local store, Downloads and export tests: HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME and a user-dirs.dirs naming a Downloads folder, all inside one fresh
// temporary folder, plus a way to run host-call there as a separate process.
#pragma once

#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace local_test {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file below `dir` as sorted "/"-joined relative paths.
inline std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "") {
  ProcessResult result;
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* proc =
      g_subprocess_newv(args.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
                        &error);
  if (proc == nullptr) {
    result.err = error->message;
    g_error_free(error);
    return result;
  }
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  // Bytes, not UTF-8: tools print file names in whatever encoding they like.
  if (g_subprocess_communicate(proc, in, nullptr, &out, &err, &error)) {
    auto text = [](GBytes* b) {
      gsize n = 0;
      const auto* d = static_cast<const char*>(g_bytes_get_data(b, &n));
      return std::string(d != nullptr ? d : "", n);
    };
    result.out = text(out);
    result.err = text(err);
    if (g_subprocess_get_if_exited(proc)) result.status = g_subprocess_get_exit_status(proc);
  } else {
    result.err = error->message;
    g_error_free(error);
  }
  g_bytes_unref(in);
  if (out != nullptr) g_bytes_unref(out);
  if (err != nullptr) g_bytes_unref(err);
  g_object_unref(proc);
  return result;
}

// The source tree: ctest names it; a direct run from a build folder inside it finds it one
// level up; else the working folder.
inline fs::path source_dir() {
  if (const char* source = std::getenv("QB_SOURCE_DIR"); source != nullptr) return source;
  const fs::path above_build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return fs::exists(above_build / "tests" / "fixtures") ? above_build : fs::current_path();
}

inline bool have_program(const char* name) {
  gchar* found = g_find_program_in_path(name);
  g_free(found);
  return found != nullptr;
}

class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "qb-local.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (const char* sub : {"config", "data", "Downloads"}) fs::create_directories(root_ / sub);
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    set("HOME", root_);
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_DATA_HOME", root_ / "data");
  }
  ~TempHome() {
    // Later tests in this process must see the environment they started with.
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    // Tests make folders read-only; give them back so the cleanup can remove them.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& root() const { return root_; }
  fs::path downloads() const { return root_ / "Downloads"; }
  fs::path local() const { return root_ / "data" / "org.quillberry.Quillberry" / "local"; }

  // Runs host-call (beside the test binary) in this home, one call per line; returns the
  // reply objects in order. With `respect_permissions`, a root test run loses its power to
  // write into read-only folders, so a refused write can be shown.
  std::vector<Json> host_call(const std::vector<Json>& calls, bool respect_permissions = false) const {
    std::vector<std::string> argv;
    if (respect_permissions && ::geteuid() == 0) {
      argv = {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"};
    }
    argv.push_back((fs::read_symlink("/proc/self/exe").parent_path() / "host-call").string());
    std::string input;
    for (const Json& call : calls) input += call.dump() + "\n";
    const ProcessResult run = run_process(argv, input);
    std::vector<Json> replies;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
    return replies;
  }
  Json call(const std::string& cmd, const Json& args = Json::object(), bool respect_permissions = false) const {
    const auto replies = host_call({Json{{"cmd", cmd}, {"args", args}}}, respect_permissions);
    return replies.empty() ? Json() : replies.front();
  }

 private:
  void set(const std::string& name, const fs::path& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace local_test
