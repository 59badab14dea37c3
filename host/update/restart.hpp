// Restarting into a freshly installed version. The new program replaces this process only
// after the main loop has ended, so the two never run side by side over the same data
// folders and the window closes the way it always does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

// Main thread, at start: how to end the main loop; called from any thread.
void set_quit_request(std::function<void()> quit);

// Any thread: remembers `program` and asks the main loop to end (when a way was set).
void request_restart(const std::filesystem::path& program);

// The program an installed update asked to start, if any.
std::optional<std::filesystem::path> pending_restart();

// Replaces this process by `program` with this process's own arguments after argv[0].
// Returns only when that failed.
void restart_into(const std::filesystem::path& program, char** argv);
