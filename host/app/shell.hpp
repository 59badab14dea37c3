// The desktop shell: one GTK window named "main" holding the web view that shows the
// embedded page, the page's URI scheme, and the bridge from the page to the command table.
// Main thread only.
#pragma once

struct ShellOptions {
  // Test hook for WebKitWebDriver: lets the driver control the one view. Without the
  // driver's inspector server in the environment no port is opened.
  bool automation = false;
};

// Builds the window and runs the main loop until the window is closed. Returns the
// process exit status. Requires gtk_init_check() to have succeeded.
int run_shell(const ShellOptions& options);
