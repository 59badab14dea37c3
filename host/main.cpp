// Quillberry: a desktop client for Synology Note Station.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "app/shell.hpp"
#include "update/channel.hpp"
#include "update/restart.hpp"
#include "update/updater.hpp"

int main(int argc, char** argv) {
  ShellOptions options;
  // The one flag is a test hook and is read before anything else touches the view.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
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
    restart_into(*program, argv);
    return 1;
  }
  return status;
}
