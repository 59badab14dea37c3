/*
 * Runs the configured installer as a child process with the package path appended, its input and
 * standard output on /dev/null and its error output captured through a pipe, then waits for it and
 * turns its exit status and last error line into the result text. The child is started with
 * posix_spawn with an empty signal mask and SIGPIPE reset to its default. Output is read until the
 * pipe reaches end of file, then the child is reaped, and reason_in picks the line quoted in the
 * failure text.
 */
#include "update/installer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// Bound on the kept error output: the buffer grows to at most twice this before it is cut back to
// its last kKeptOutput bytes, so the tail, where the last lines are, always survives.
constexpr std::size_t kKeptOutput = 8192;

// The line that says what went wrong: apt's last "E: " line, else the last line.
std::string reason_in(std::string_view output) {
  // Each line is trimmed of trailing "\r" and spaces, and blank lines never replace last. For "E:
  // a\nE: b\nDone\n", last ends as "Done" and last_error as "b", so "b" is returned; empty output
  // gives an empty string.
  std::string_view last, last_error;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) {
      last = line;
      if (line.starts_with("E: ")) last_error = line.substr(3);
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::string(last_error.empty() ? last : last_error);
}

std::string program_name(const std::string& program) { return std::filesystem::path(program).filename().string(); }

}  // namespace

Result<void> run_installer(const std::vector<std::string>& installer, const std::filesystem::path& package) {
  if (installer.empty()) return fail("This build cannot install updates");
  std::vector<std::string> argv = installer;
  argv.push_back(package.string());
  std::vector<char*> c_argv;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);

  // Both ends are close-on-exec, so the child gets the write end only through the dup2 onto its
  // stderr; end of file then comes once every holder of that stderr has exited.
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return fail(std::string("Could not start the installer: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The installer must not inherit a blocked or ignored signal from this process's threads.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, c_argv[0], &actions, &attr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write end is closed at once, whether or not the spawn worked; while it stays open
  // the read loop below would never see end of file.
  close(err[1]);
  if (spawned != 0) {
    close(err[0]);
    // posix_spawn reports a missing program through its return value, not through errno.
    if (spawned == ENOENT)
      return fail("Installing updates needs " + program_name(installer[0]) + ", which is not installed");
    return fail("Could not start the installer: " + std::string(std::strerror(spawned)));
  }

  std::string output;
  char buffer[4096];
  for (;;) {
    // Zero is end of file; any other error also ends reading, and whatever was gathered so far is
    // still used.
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (output.size() > 2 * kKeptOutput) output.erase(0, output.size() - kKeptOutput);
  }
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return fail("The package manager could not install the update: " + std::string(std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // The reason is taken before the status checks because the 127 case and the generic case both
  // use it; the 126 case ignores it.
  const std::string reason = reason_in(output);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
    return fail("The update was not installed: permission was not given");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return fail("The update was not installed: " + (reason.empty() ? std::string("not authorized") : reason));
  if (!reason.empty()) return fail("The package manager could not install the update: " + reason);
  // A killed installer reaches this only when it wrote no non-blank line to its error output.
  if (WIFSIGNALED(status))
    return fail("The package manager could not install the update: stopped by signal " +
                std::to_string(WTERMSIG(status)));
  return fail("The package manager could not install the update: exit status " + std::to_string(WEXITSTATUS(status)));
}
