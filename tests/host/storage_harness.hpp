// Test helpers for the storage modules: running real peers (openssl, secret-tool,
// host-call) as child processes, throw-away folders, and a private keyring whose daemon a
// test may lock, stop, pause or restart without disturbing anything else.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace storage_test {

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] from PATH with `input` on stdin. `env` entries override the inherited
// environment; an entry whose value is std::nullopt removes the variable.
RunResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                      const std::map<std::string, std::optional<std::string>>& env = {});

bool have_program(const std::string& name);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One running host-call: calls go in one at a time, so a test can change the world (stop
// the keyring, damage a file) between two calls of the same process.
class HostCall {
 public:
  explicit HostCall(const std::map<std::string, std::optional<std::string>>& env);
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

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_dir() const;    // XDG_DATA_HOME/org.quillberry.Quillberry
  std::filesystem::path config_dir() const;  // XDG_CONFIG_HOME/org.quillberry.Quillberry
  const std::map<std::string, std::optional<std::string>>& env() const { return env_; }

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
  std::map<std::string, std::optional<std::string>> env_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// $QB_HOST_CALL, else host-call beside the test binary.
std::filesystem::path host_call_path();

}  // namespace storage_test
