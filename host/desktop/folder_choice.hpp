// Asking the user for a folder (where "Export this note…" writes). The dialog belongs to the
// window, so the shell installs how it is asked; without a window (host-call, unit tests)
// the command says there is none.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/session.hpp"

// Shows a folder chooser titled `title` whose accept button reads `button`; answers the chosen
// folder's full path, or nothing when the user cancelled. Main thread only.
using FolderPicker = std::function<std::optional<std::string>(const std::string& title, const std::string& button)>;

// Main thread, at start.
void set_folder_picker(FolderPicker picker);

// Synchronous (the dialog runs on the main thread). Answers the path, or null when cancelled.
// Error: "No folder can be chosen here" when no window is there to ask from.
Result<Json> choose_folder(Session& session, const std::string& title, const std::string& button);
