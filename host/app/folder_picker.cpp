/*
 * Sets the app's folder picker to a modal native folder chooser over the window. Each call opens
 * in the folder chosen last, or else in the downloads directory. It returns the chosen path, or
 * nullopt on cancel or when no local path comes back.
 */
#include "app/folder_picker.hpp"

#include <optional>
#include <string>

#include "desktop/folder_choice.hpp"
#include "storage/paths.hpp"

void install_folder_picker(GtkWindow* window) {
  set_folder_picker([window, last = std::string()](const std::string& title,
                                                   const std::string& button) mutable -> std::optional<std::string> {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, button.c_str(), "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // last is a mutable capture, so it persists between calls for as long as the picker is
    // installed.
    std::string start = last;
    if (start.empty()) {
      if (auto downloads = downloads_dir()) start = downloads->string();
    }
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      if (char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        chosen = folder;
        last = folder;
        g_free(folder);
      }
    }
    g_object_unref(chooser);
    return chosen;
  });
}
