// The system's folder chooser for the page's choose_folder command: the desktop portal's
// where one runs, else GTK's own dialog, modal over the window. It opens where the last
// choice in this run was made, at first in Downloads, where the app's other exports go.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

void install_folder_picker(GtkWindow* window);
