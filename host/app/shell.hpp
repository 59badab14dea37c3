// The desktop shell: one GTK window named "main" holding the web view that shows the
// embedded page, the page's URI scheme, and the bridge from the page to the command table.
// One instance runs per desktop session: a second start hands its request to the first one
// over the session bus (GApplication's uniqueness) and ends.
// Main thread only.
#pragma once

struct ShellOptions {
  // Test hook for WebKitWebDriver: lets the driver control the one view. Without the
  // driver's inspector server in the environment no port is opened. Such instances stay
  // apart from each other and from a user's, so tests and benchmarks can run several.
  bool automation = false;
  // The desktop entry's "New note" action: open the program on a new note.
  bool new_note = false;
};

// Builds the window and runs the main loop until the window is closed, or hands the request
// to the instance already running. Returns the process exit status. Requires gtk_init_check()
// to have succeeded.
int run_shell(const ShellOptions& options);
