/*
 * Holds the pending restart program and the main loop's quit callback under one mutex, so a worker
 * calling request_restart and the main thread calling pending_restart always see a consistent
 * pair; restart_into then replaces the process by that program.
 */
#include "update/restart.hpp"

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex restart_mutex;
std::function<void()> quit_request;
std::optional<std::filesystem::path> restart_program;

}  // namespace

void set_quit_request(std::function<void()> quit) {
  std::lock_guard lock(restart_mutex);
  quit_request = std::move(quit);
}

void request_restart(const std::filesystem::path& program) {
  std::function<void()> quit;
  {
    std::lock_guard lock(restart_mutex);
    restart_program = program;
    // The callback is copied out and run after the lock is released, so a callback that itself
    // calls pending_restart or set_quit_request does not deadlock.
    quit = quit_request;
  }
  if (quit) quit();
}

std::optional<std::filesystem::path> pending_restart() {
  std::lock_guard lock(restart_mutex);
  return restart_program;
}

void restart_into(const std::filesystem::path& program, char** argv) {
  std::string name = program.string();
  std::vector<char*> args{name.data()};
  // Only this process's arguments after argv[0] are passed on; the new argv[0] is the program
  // path.
  for (int i = 1; argv != nullptr && argv[0] != nullptr && argv[i] != nullptr; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(name.c_str(), args.data());
}
