// The host tests' one kit: real peers run as child processes (host-call, openssl, secret-tool,
// the NAS stand-in), throw-away folders and homes, and a private keyring whose daemon a test
// may lock, stop, pause or restart without disturbing anything else.
//
// A test that lacks a peer skips with the reason when run by hand; scripts/test-all fails
// any suite that skipped, so a machine missing a tool or a bus never passes `make test`.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/app_info.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

class HttpClient;

namespace kit {

namespace fs = std::filesystem;

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using Env = std::map<std::string, std::optional<std::string>>;

// ---- Processes and files ----

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] from PATH with `input` on stdin; output is read as bytes, not UTF-8.
RunResult run_process(const std::vector<std::string>& argv, const std::string& input = "", const Env& env = {});

bool have_program(std::string_view name);

// The repository's root (tests/, page/, tests/fakenas): ctest names it; a run from a build
// folder inside the tree finds it above the binary; else the working folder.
fs::path source_dir();

// $QB_HOST_CALL (the sanitizer build points it at its own), else host-call beside the tests.
fs::path host_call_path();

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, std::string_view bytes);  // makes the parent folders
// Every file below `dir` as sorted "/"-joined relative paths.
std::vector<std::string> files_below(const fs::path& dir);

// Host-call's reply lines, one JSON value per line; a line that is not JSON stays discarded.
std::vector<Json> reply_lines(const std::string& out);
std::string call_lines(const std::vector<Json>& calls);

// ---- Folders ----

// A fresh folder, removed with everything in it (read-only sub-folders included).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Points this process's HOME, XDG_CONFIG_HOME and XDG_DATA_HOME into a fresh folder with a
// user-dirs.dirs naming its Downloads folder; the old values come back at the end.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& root() const { return dir_.path(); }
  fs::path downloads() const { return root() / "Downloads"; }
  fs::path config() const { return root() / "config" / kAppId; }
  fs::path data() const { return root() / "data" / kAppId; }
  fs::path local() const { return data() / "local"; }

  // Runs host-call in this home, one call per line; the replies in order. With
  // `respect_permissions` a root run loses its power to write into read-only folders.
  std::vector<Json> host_call(const std::vector<Json>& calls, bool respect_permissions = false) const;
  Json call(const std::string& cmd, const Json& args = Json::object(), bool respect_permissions = false) const;

 private:
  void set(const std::string& name, const fs::path& value);

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// While it lives, the calling thread obeys file permissions even as root, so a refused
// write can be shown in-process. Nothing changes for an ordinary user.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions();
  ~ObeyFilePermissions();
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

 private:
  bool lowered_ = false;
};

// ---- Keychain ----

// One running host-call: calls go in one at a time, so a test can change the world (stop
// the keyring, damage a file) between two calls of the same process.
class HostCall {
 public:
  explicit HostCall(const Env& env);
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

  void send(const std::string& cmd, const Json& args = Json::object());
  Json receive();  // the reply line, or {"crashed": ...} when host-call ended
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    send(cmd, args);
    return receive();
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A session bus of its own (no service activation) with gnome-keyring on it, and a home
// folder for the children run through it. Children see only this bus and this home.
class PrivateKeyring {
 public:
  // Empty when dbus-daemon or gnome-keyring-daemon is missing or does not come up.
  static std::unique_ptr<PrivateKeyring> start();
  ~PrivateKeyring();

  const fs::path& home() const { return dir_.path(); }
  fs::path data_dir() const;    // XDG_DATA_HOME/<app id>
  fs::path config_dir() const;  // XDG_CONFIG_HOME/<app id>
  const Env& env() const { return env_; }

  // Runs a program with this keyring's bus and home.
  RunResult run(const std::vector<std::string>& argv, const std::string& input = "") const;
  // Runs host-call with one JSON line per call; returns one reply per call, in order.
  std::vector<Json> host_call(const std::vector<Json>& calls) const;
  // One call in a fresh host-call; the reply as {"ok": ...} or {"error": ...}.
  Json call(const std::string& cmd, const Json& args = Json::object()) const;
  std::unique_ptr<HostCall> session() const { return std::make_unique<HostCall>(env_); }

  // The stored secret, or std::nullopt when secret-tool finds none.
  std::optional<std::string> lookup(const std::string& service, const std::string& account) const;
  void store(const std::string& service, const std::string& account, const std::string& secret) const;

  bool lock();                  // locks the login collection over D-Bus
  void stop();                  // ends the daemon: the keychain becomes unreachable
  void pause();                 // SIGSTOP: the keychain hangs
  void resume();                // SIGCONT
  bool restart(bool unlocked);  // a new daemon on the same keyring files
  void stop_bus();              // ends the session bus itself

 private:
  PrivateKeyring() = default;
  bool start_keyring(bool unlocked);
  bool wait_for_keyring(bool want_locked);

  TempDir dir_;
  Env env_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// ---- The NAS stand-in ----

class StandIn {
 public:
  // `node tests/fakenas/server.js ARGS...` or `node tests/fakenas/quickconnect.js ARGS...`;
  // empty when node or the script is missing or it printed no address.
  static std::unique_ptr<StandIn> nas(const std::vector<std::string>& args = {});
  static std::unique_ptr<StandIn> quickconnect(const std::vector<std::string>& args = {});
  // Any other loopback server of the tests that prints its address line the same way
  // (`node <repo>/<script> ARGS...`), e.g. the release server of the update tests.
  static std::unique_ptr<StandIn> server(const std::string& script, const std::vector<std::string>& args = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const Json& info() const { return info_; }  // the line it printed at start
  std::string url() const { return info_.value("url", ""); }
  // The trust store for its certificates: the NAS's self-signed one, or QuickConnect's CA.
  std::optional<fs::path> trust() const;

  // Runs a control op; the "ok" value, or {"error": text}.
  Json control(const std::string& op, const Json& args = Json::array()) const;
  Json control_at(const std::string& control_url, const std::string& op, const Json& args = Json::array()) const;
  // The recorded requests matching `filter` ({api, method, path, last}).
  Json requests(const Json& filter = Json::object()) const;

 private:
  StandIn() = default;
  static std::unique_ptr<StandIn> spawn(const std::string& script, const std::vector<std::string>& args);

  pid_t pid_ = -1;
  Json info_;
  std::shared_ptr<HttpClient> client_;
};

// Runs a command through the real dispatcher and command table, waiting for its reply.
Result<Json> call(Session& session, const std::string& cmd, const Json& args);

// The fields of a recorded request as {name: value}; the last one wins for repeated names.
Json field_map(const Json& recorded);
// The names of a recorded request's fields, in order.
std::vector<std::string> field_names(const Json& recorded);

}  // namespace kit

#define REQUIRE_PRIVATE_KEYRING(k) \
  if (!(k)) GTEST_SKIP() << "needs dbus-daemon, gnome-keyring-daemon, gdbus and secret-tool"
#define REQUIRE_STAND_IN(p) \
  if (!(p)) GTEST_SKIP() << "needs node and tests/fakenas"
