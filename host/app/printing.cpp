#include "app/printing.hpp"

#include <gtk/gtk.h>

#include "storage/paths.hpp"

namespace {

constexpr glong kMaxNameChars = 120;

// What the user chose in the dialog last time: printer, copies, paper, margins.
struct Remembered {
  GtkPrintSettings* settings = nullptr;
  GtkPageSetup* page_setup = nullptr;
  ~Remembered() {
    if (settings != nullptr) g_object_unref(settings);
    if (page_setup != nullptr) g_object_unref(page_setup);
  }
};

void on_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* remembered = static_cast<Remembered*>(data);
  if (GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation)) {
    if (remembered->settings != nullptr) g_object_unref(remembered->settings);
    remembered->settings = gtk_print_settings_copy(chosen);
    // The next PDF goes to the folder this one went to, under its own note's name.
    if (const char* uri = gtk_print_settings_get(chosen, GTK_PRINT_SETTINGS_OUTPUT_URI)) {
      GFile* file = g_file_new_for_uri(uri);
      if (GFile* folder = g_file_get_parent(file)) {
        // GTK's file printer takes the folder as a path, the file as a URI.
        if (char* path = g_file_get_path(folder)) {
          gtk_print_settings_set(remembered->settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, path);
          g_free(path);
        }
        g_object_unref(folder);
      }
      g_object_unref(file);
    }
    gtk_print_settings_unset(remembered->settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
    gtk_print_settings_unset(remembered->settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
    if (remembered->page_setup != nullptr) g_object_unref(remembered->page_setup);
    remembered->page_setup = gtk_page_setup_copy(setup);
  }
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
  auto* remembered = static_cast<Remembered*>(data);
  GtkPrintSettings* settings =
      remembered->settings != nullptr ? gtk_print_settings_copy(remembered->settings) : gtk_print_settings_new();
  // A first PDF goes to Documents (or the home folder), not to wherever the program was
  // started from, which is what the dialog would offer.
  if (gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR) == nullptr) {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const char* folder =
        documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR) ? documents : g_get_home_dir();
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder);
  }
  const char* title = webkit_web_view_get_title(view);
  if (title != nullptr && *title != '\0' && std::string_view(title) != kAppName) {
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, print_file_name(title).c_str());
  }
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  if (remembered->page_setup != nullptr) webkit_print_operation_set_page_setup(operation, remembered->page_setup);
  g_signal_connect(operation, "finished", G_CALLBACK(on_finished), remembered);
  // WebKit's own handler runs the dialog for the frame that asked, parented to our window.
  return FALSE;
}

}  // namespace

std::string print_file_name(std::string_view title) {
  std::string valid(title);
  if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
    gchar* fixed = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
    valid = fixed;
    g_free(fixed);
  }
  std::string name;
  glong chars = 0;
  for (const char* p = valid.c_str(); *p != '\0' && chars < kMaxNameChars; p = g_utf8_next_char(p), ++chars) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\') {
      name += '-';
    } else if (g_unichar_iscntrl(c) || c == 0x2028 || c == 0x2029) {
      name += ' ';
    } else {
      name.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  // Trimmed of spaces and of leading dots: "..", ".x" would be a hidden or odd file.
  const auto first = name.find_first_not_of(". \t");
  const auto last = name.find_last_not_of(" \t");
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  return name.empty() ? std::string("Note") : name;
}

void install_printing(WebKitWebView* view) {
  auto* remembered = new Remembered;
  g_object_set_data_full(G_OBJECT(view), "quillberry-print", remembered,
                         [](gpointer p) { delete static_cast<Remembered*>(p); });
  g_signal_connect(view, "print", G_CALLBACK(on_print), remembered);
}
