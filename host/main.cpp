// Quillberry: a desktop client for Synology Note Station.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/shell.hpp"
#include "update/channel.hpp"
#include "update/restart.hpp"
#include "update/updater.hpp"

int main(int argc, char** argv) {
  ShellOptions options;
  // Read before anything else touches the view: --automation is the test hook, --new-note
  // the desktop entry's action.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--new-note") == 0) options.new_note = true;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr,
                 "Quillberry: cannot open a display. Start it from a desktop session "
                 "(DISPLAY or WAYLAND_DISPLAY must name a running display server).\n");
    return 1;
  }
  use_update_channel(startup_update_channel(options.automation));
  const int status = run_shell(options);
  // An installed update ended the loop: the new version takes this process's place.
  if (auto program = pending_restart()) {
    // The new version opens as this one is now: a new note asked for at start was made already.
    std::vector<char*> again;
    for (int i = 0; i < argc; ++i) {
      if (i == 0 || std::strcmp(argv[i], "--new-note") != 0) again.push_back(argv[i]);
    }
    again.push_back(nullptr);
    restart_into(*program, again.data());
    return 1;
  }
  return status;
}
