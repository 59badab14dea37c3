// Hands a verified package to the system's installer and waits for it. The release build
// runs `pkexec apt-get install` (see channels/release.cpp for why), so the desktop's own
// administrator prompt asks for the permission. Blocks for as long as that prompt is open:
// call it from a worker thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

// Runs `installer` with `package` appended, its input empty and its error output kept for
// the error text. Errors: "Installing updates needs " + program + ", which is not
// installed"; "The update was not installed: permission was not given" (the prompt was
// dismissed: exit status 126); "The update was not installed: " + the prompt's reason
// (exit status 127); "The package manager could not install the update: " + its last
// error line, or "exit status " + n.
Result<void> run_installer(const std::vector<std::string>& installer, const std::filesystem::path& package);
