/*
 * Test helpers that run child programs through GSubprocess and collect their output, find the
 * source root and the host-call binary, and read, write and list files. Host-call is driven by
 * writing one JSON text per line to its stdin and parsing one reply per stdout line. TempDir makes
 * and later removes a fresh folder, and TempHome builds on it by pointing HOME and the XDG folders
 * into it, then restoring the old values in its destructor. ObeyFilePermissions drops root's
 * file-override capabilities on the calling thread only while it lives.
 */
#include "kit.hpp"

#include <gio/gio.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kit {

namespace {

// The deleter for unique_ptr so that GObject references are dropped on every return path.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Copies the bytes and drops the reference; a null GBytes or null data pointer gives an empty
// string.
std::string take_bytes(GBytes* b) {
  if (b == nullptr) return {};
  gsize n = 0;
  const auto* d = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string s(d != nullptr ? d : "", n);
  g_bytes_unref(b);
  return s;
}

}  // namespace

// The env changes apply to the launcher only, never to this process.
RunResult run_process(const std::vector<std::string>& argv, const std::string& input, const Env& env) {
  RunResult result;
  // All three pipes, so communicate can feed stdin and collect both outputs.
  std::unique_ptr<GSubprocessLauncher, Unref> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  for (const auto& [name, value] : env) {
    if (value)
      g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value->c_str(), TRUE);
    else
      g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
  }
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  // spawnv wants a null-terminated array; the pointers stay valid while argv lives.
  args.push_back(nullptr);
  GError* error = nullptr;
  std::unique_ptr<GSubprocess, Unref> proc(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
  // If the spawn fails, status stays -1 and err holds GLib's message.
  if (!proc) {
    result.err = error->message;
    g_error_free(error);
    return result;
  }
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  // Writes all of the input, closes stdin, reads both outputs to the end and waits for the exit.
  const bool ok = g_subprocess_communicate(proc.get(), in, nullptr, &out, &err, &error);
  g_bytes_unref(in);
  result.out = take_bytes(out);
  result.err = take_bytes(err);
  // On failure, err is replaced by the error message while the output gathered so far is kept.
  if (!ok) {
    result.err = error->message;
    g_error_free(error);
    return result;
  }
  // A process killed by a signal leaves status at -1.
  if (g_subprocess_get_if_exited(proc.get())) result.status = g_subprocess_get_exit_status(proc.get());
  return result;
}

bool have_program(std::string_view name) {
  // Only whether the pointer was null is used after it is freed.
  gchar* found = g_find_program_in_path(std::string(name).c_str());
  g_free(found);
  return found != nullptr;
}

fs::path source_dir() {
  // A folder counts as the root when it holds tests/fakenas/server.js.
  auto is_root = [](const fs::path& dir) { return fs::exists(dir / "tests" / "fakenas" / "server.js"); };
  if (const char* env = std::getenv("QB_SOURCE_DIR"); env != nullptr && is_root(env)) return env;
  std::error_code ec;
  // Walks upward from the executable's folder, then from the working folder, stopping before the
  // filesystem root; for example repo/build/tests/bin checks repo/build/tests, then repo/build,
  // then repo.
  for (fs::path dir : {fs::read_symlink("/proc/self/exe", ec).parent_path(), fs::current_path(ec)}) {
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
      if (is_root(dir)) return dir;
  }
  return fs::current_path(ec);
}

fs::path host_call_path() {
  const char* given = std::getenv("QB_HOST_CALL");
  // An empty value is treated as unset.
  if (given != nullptr && given[0] != '\0') return fs::absolute(given);
  return fs::read_symlink("/proc/self/exe").parent_path() / "host-call";
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Any error ends the walk quietly and returns what was gathered so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Json> reply_lines(const std::string& out) {
  std::vector<Json> replies;
  std::istringstream lines(out);
  // A line that does not parse becomes a discarded value instead of throwing, so each reply keeps
  // its position.
  for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line, nullptr, false));
  return replies;
}

std::string call_lines(const std::vector<Json>& calls) {
  std::string input;
  for (const Json& c : calls) input += to_json_text(c) + "\n";
  return input;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is absolute; mkdtemp fills in the XXXXXX in place.
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/qb-test.XXXXXX";
  // Without a folder no test can run, so the process aborts.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make folders read-only to refuse writes; give the owner back the right to clean up.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // The root's rights are restored first so the walk can list it; each sub-folder then gets owner
  // rights back so remove_all can enter and empty it.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

TempHome::TempHome() {
  for (const char* sub : {"config", "data", "Downloads"}) fs::create_directories(root() / sub);
  // Names the Downloads folder relative to $HOME, which set() points at root() just below.
  std::ofstream(root() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  set("HOME", root());
  set("XDG_CONFIG_HOME", root() / "config");
  set("XDG_DATA_HOME", root() / "data");
}

TempHome::~TempHome() {
  // Later tests in this process must see the environment they started with.
  for (const auto& [name, value] : saved_) {
    // A name that was unset before is removed again, not set to empty.
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void TempHome::set(const std::string& name, const fs::path& value) {
  const char* old = std::getenv(name.c_str());
  // Records the earlier value before overwriting it, so the destructor can restore it.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<Json> TempHome::host_call(const std::vector<Json>& calls, bool respect_permissions) const {
  std::vector<std::string> argv;
  // As root, setpriv removes the three file-override capabilities from the bounding set, so the
  // child obeys file modes.
  if (respect_permissions && ::geteuid() == 0) {
    argv = {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"};
  }
  argv.push_back(host_call_path().string());
  // stderr and the exit status are ignored; a crash shows up only as fewer replies than calls.
  return reply_lines(run_process(argv, call_lines(calls)).out);
}

Json TempHome::call(const std::string& cmd, const Json& args, bool respect_permissions) const {
  const auto replies = host_call({Json{{"cmd", cmd}, {"args", args}}}, respect_permissions);
  // A null Json when host-call printed nothing.
  return replies.empty() ? Json() : replies.front();
}

namespace {

// Root passes permission checks through these three capabilities.
constexpr std::uint32_t kFileOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Edits only the first capability word, which covers these three; raising them is limited to what
// is still permitted.
bool set_effective(bool with_overrides) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  if (with_overrides)
    data[0].effective |= kFileOverrides & data[0].permitted;
  else
    data[0].effective &= ~kFileOverrides;
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// Capabilities belong to a thread, so this changes nothing for the rest of the process.
ObeyFilePermissions::ObeyFilePermissions() : lowered_(::geteuid() == 0 && set_effective(false)) {}
// Raises the capabilities again only if the constructor lowered them.
ObeyFilePermissions::~ObeyFilePermissions() {
  if (lowered_) set_effective(true);
}

}  // namespace kit
