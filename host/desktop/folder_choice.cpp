/*
 * Holds one process-wide picker that the shell installs and choose_folder() calls; with none
 * installed, the command fails instead of asking.
 */
#include "desktop/folder_choice.hpp"

namespace {

FolderPicker& installed() {
  static FolderPicker picker;
  return picker;
}

}  // namespace

void set_folder_picker(FolderPicker picker) { installed() = std::move(picker); }

Result<Json> choose_folder(Session&, const std::string& title, const std::string& button) {
  const FolderPicker& picker = installed();
  if (!picker) return fail("No folder can be chosen here");
  const auto chosen = picker(title, button);
  return chosen ? Json(*chosen) : Json(nullptr);
}
