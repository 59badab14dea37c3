/*
 * Runs a throwaway session bus and secrets daemon under a private temporary root so tests can
 * store, look up, lock and crash a keyring without touching the user's own. start() checks the
 * needed tools, writes a bus config, starts the bus, waits for its socket, then starts the daemon
 * unlocked and polls until the default collection reports unlocked. Every child, including
 * secret-tool, gdbus and the host-call helper, runs with env_, so all of them reach this bus.
 * HostCall keeps one helper process alive and trades one JSON line in for one JSON line out.
 */
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "kit.hpp"

namespace kit {

namespace {

// Lets unique_ptr hold a GObject reference; Ptr<T> gives it up with g_object_unref when it leaves
// scope.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Unref>;

// The child environment starts from the parent's. Entries with a value are set over any inherited
// one, and entries holding nullopt are removed, so for example DISPLAY is not inherited.
Ptr<GSubprocessLauncher> launcher(GSubprocessFlags flags, const Env& env) {
  Ptr<GSubprocessLauncher> l(g_subprocess_launcher_new(flags));
  for (const auto& [name, value] : env) {
    if (value)
      g_subprocess_launcher_setenv(l.get(), name.c_str(), value->c_str(), TRUE);
    else
      g_subprocess_launcher_unsetenv(l.get(), name.c_str());
  }
  return l;
}

// Polls `done` until it holds or 20 s have passed. Generous on purpose: on a loaded machine a
// daemon can take seconds to come up, and a keyring that never came would skip its tests.
template <class F>
bool wait_until(F done) {
  // A steady clock keeps a wall-clock change from shortening or stretching the deadline. done() is
  // tested before the deadline, so a condition that already holds returns at once; at 50 ms a
  // pass, the wait makes about 400 checks.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

// Both members stay null when the spawn fails; send() and receive() test them instead of touching
// a missing process.
struct HostCall::Impl {
  Ptr<GSubprocess> proc;
  Ptr<GDataInputStream> out;
};

// The spawn passes no GError, so a failure just leaves proc null. The stdout reader is only built
// for a running child.
HostCall::HostCall(const Env& env) : impl_(std::make_unique<Impl>()) {
  auto l = launcher(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), env);
  const std::string path = host_call_path().string();
  impl_->proc.reset(g_subprocess_launcher_spawn(l.get(), nullptr, path.c_str(), nullptr));
  if (impl_->proc) {
    impl_->out.reset(g_data_input_stream_new(g_subprocess_get_stdout_pipe(impl_->proc.get())));
  }
}

// Closing stdin first gives the child end of file. g_subprocess_wait then blocks until it exits; a
// child still waiting on open input would keep it blocked.
HostCall::~HostCall() {
  if (!impl_->proc) return;
  g_output_stream_close(g_subprocess_get_stdin_pipe(impl_->proc.get()), nullptr, nullptr);
  g_subprocess_wait(impl_->proc.get(), nullptr, nullptr);
}

// Each request is one line {"cmd":…,"args":…}. The flush makes the child see it now rather than
// when a buffer fills. Write errors are ignored, so a dead child shows up only in receive().
void HostCall::send(const std::string& cmd, const Json& args) {
  if (!impl_->proc) return;
  const std::string line = to_json_text(Json{{"cmd", cmd}, {"args", args}}) + "\n";
  g_output_stream_write_all(g_subprocess_get_stdin_pipe(impl_->proc.get()), line.data(), line.size(), nullptr, nullptr,
                            nullptr);
  g_output_stream_flush(g_subprocess_get_stdin_pipe(impl_->proc.get()), nullptr, nullptr);
}

// One receive() reads one line, so replies pair with sends in order. Failures become {"crashed":…}
// objects that tests can compare instead of aborting. Parsing with exceptions off turns a
// malformed line into a non-object value.
Json HostCall::receive() {
  if (!impl_->out) return Json{{"crashed", "host-call did not start"}};
  gsize length = 0;
  char* line = g_data_input_stream_read_line(impl_->out.get(), &length, nullptr, nullptr);
  if (line == nullptr) return Json{{"crashed", "host-call ended"}};
  Json reply = Json::parse(std::string(line, length), nullptr, false);
  g_free(line);
  return reply;
}

// Returns nullptr when a tool is missing or any startup step fails, so callers can skip. A later
// early return destroys k, whose destructor signals whatever was already started.
std::unique_ptr<PrivateKeyring> PrivateKeyring::start() {
  if (!have_program("dbus-daemon") || !have_program("gnome-keyring-daemon") || !have_program("gdbus") ||
      !have_program("secret-tool"))
    return nullptr;
  std::unique_ptr<PrivateKeyring> k(new PrivateKeyring());
  const auto root = k->dir_.path();
  for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(root / sub);
  // The XDG base directory rules require the runtime folder to be readable only by its owner
  // (0700).
  fs::permissions(root / "runtime", fs::perms::owner_all);
  const auto socket = root / "bus";
  {
    // The inner scope closes the stream, so the config is on disk before dbus-daemon reads it.
    std::ofstream conf(root / "bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path="
         << socket.string()
         << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  // Every later child gets these values: a private HOME and XDG folders, this bus's socket, and no
  // SECRET_BACKEND, DISPLAY or WAYLAND_DISPLAY.
  k->env_ = {{"HOME", root.string()},
             {"XDG_CONFIG_HOME", (root / "config").string()},
             {"XDG_DATA_HOME", (root / "data").string()},
             {"XDG_CACHE_HOME", (root / "cache").string()},
             {"XDG_RUNTIME_DIR", (root / "runtime").string()},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()},
             {"SECRET_BACKEND", std::nullopt},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt}};

  auto l = launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), k->env_);
  const std::string conf = "--config-file=" + (root / "bus.conf").string();
  // With --nofork the spawned child is the daemon itself, so the identifier recorded below is the
  // pid to signal.
  GSubprocess* bus =
      g_subprocess_launcher_spawn(l.get(), nullptr, "dbus-daemon", conf.c_str(), "--nofork", "--nopidfile", nullptr);
  if (bus == nullptr) return nullptr;
  // The identifier is the pid as text. Dropping the handle leaves the daemon running; from here on
  // it is reached only through bus_pid_.
  k->bus_pid_ = std::atoi(g_subprocess_get_identifier(bus));
  g_object_unref(bus);
  if (!wait_until([&] { return fs::exists(socket); })) return nullptr;
  if (!k->start_keyring(true) || !k->wait_for_keyring(false)) return nullptr;
  return k;
}

// Each call starts a new daemon, with stderr kept in keyring.log under the private root for
// diagnosis.
bool PrivateKeyring::start_keyring(bool unlocked) {
  auto l =
      launcher(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE), env_);
  g_subprocess_launcher_set_stderr_file_path(l.get(), (dir_.path() / "keyring.log").c_str());
  GError* error = nullptr;
  GSubprocess* proc = unlocked ? g_subprocess_launcher_spawn(l.get(), &error, "gnome-keyring-daemon", "--foreground",
                                                             "--unlock", "--components=secrets", nullptr)
                               : g_subprocess_launcher_spawn(l.get(), &error, "gnome-keyring-daemon", "--foreground",
                                                             "--components=secrets", nullptr);
  if (proc == nullptr) {
    g_error_free(error);
    return false;
  }
  keyring_pid_ = std::atoi(g_subprocess_get_identifier(proc));
  // The daemon reads the unlock password up to end of file.
  GOutputStream* in = g_subprocess_get_stdin_pipe(proc);
  // Only the unlocked start writes the four bytes "test". Both paths close stdin, so the locked
  // start reads an immediate end of file.
  if (unlocked) g_output_stream_write_all(in, "test", 4, nullptr, nullptr, nullptr);
  g_output_stream_close(in, nullptr, nullptr);
  g_object_unref(proc);
  return true;
}

bool PrivateKeyring::wait_for_keyring(bool want_locked) {
  // Matches the tuple gdbus prints for the boolean variant. The call fails until the service owns
  // its name, so the loop keeps polling through startup.
  const std::string want = want_locked ? "(<true>,)" : "(<false>,)";
  return wait_until([&] {
    auto r = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                  "/org/freedesktop/secrets/aliases/default", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.freedesktop.Secret.Collection", "Locked"});
    return r.status == 0 && r.out.find(want) != std::string::npos;
  });
}

// A SIGTERM sent to a stopped process stays pending until it is continued. Resuming first lets
// stop()'s wait for the name to go away end promptly.
PrivateKeyring::~PrivateKeyring() {
  resume();
  stop();
  if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
}

fs::path PrivateKeyring::data_dir() const { return dir_.path() / "data" / kAppId; }
fs::path PrivateKeyring::config_dir() const { return dir_.path() / "config" / kAppId; }

RunResult PrivateKeyring::run(const std::vector<std::string>& argv, const std::string& input) const {
  return run_process(argv, input, env_);
}

// A fresh helper gets every call as a stdin line. If it writes a different number of replies, the
// list is cut or padded to calls.size() with {"crashed": stderr}. For example, 3 calls and 1 reply
// give replies 2 and 3 as crashed.
std::vector<Json> PrivateKeyring::host_call(const std::vector<Json>& calls) const {
  const auto r = run({host_call_path().string()}, call_lines(calls));
  std::vector<Json> replies = reply_lines(r.out);
  if (replies.size() != calls.size()) replies.resize(calls.size(), Json{{"crashed", r.err}});
  return replies;
}

Json PrivateKeyring::call(const std::string& cmd, const Json& args) const {
  // front() always exists, because host_call pads its result to one reply per call.
  return host_call({Json{{"cmd", cmd}, {"args", args}}}).front();
}

std::optional<std::string> PrivateKeyring::lookup(const std::string& service, const std::string& account) const {
  // A nonzero exit, which includes no matching item, gives nullopt. Otherwise stdout is returned
  // untrimmed.
  const auto r = run({"secret-tool", "lookup", "service", service, "username", account});
  if (r.status != 0) return std::nullopt;
  return r.out;
}

void PrivateKeyring::store(const std::string& service, const std::string& account, const std::string& secret) const {
  // The secret goes in on stdin, not in argv; the exit status is ignored.
  run({"secret-tool", "store", "--label=test", "service", service, "username", account}, secret);
}

bool PrivateKeyring::lock() {
  const auto r = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "['/org/freedesktop/secrets/collection/login']"});
  return r.status == 0 && wait_for_keyring(true);
}

void PrivateKeyring::stop() {
  // The pid is cleared before waiting, so a second stop() does nothing. The wait ends once the
  // name has no owner, or once gdbus fails, for example because the bus is gone.
  if (keyring_pid_ <= 0) return;
  ::kill(keyring_pid_, SIGTERM);
  keyring_pid_ = -1;
  // Gone from the bus once its name has no owner.
  wait_until([&] {
    auto r = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"});
    return r.status != 0 || r.out.find("false") != std::string::npos;
  });
}

void PrivateKeyring::pause() {
  // SIGSTOP freezes the daemon while it keeps its bus name, so calls to it hang instead of
  // failing.
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGSTOP);
}
void PrivateKeyring::resume() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
}

void PrivateKeyring::stop_bus() {
  if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  bus_pid_ = -1;
  // Waits until the socket file under the root is gone.
  wait_until([&] { return !fs::exists(dir_.path() / "bus"); });
}

bool PrivateKeyring::restart(bool unlocked) {
  stop();
  // stop() waits for the old name to be released before the new daemon claims it. An unlocked
  // restart then waits for Locked false, a locked one for true.
  return start_keyring(unlocked) && wait_for_keyring(!unlocked);
}

}  // namespace kit
