#!/usr/bin/python3
"""A small window, titled "Files to drag", whose content can be dragged as a file manager's
icons are: it carries the given files as "text/uri-list". The test presses on it and moves
the pointer to where the files are to land (xdotool). Prints "ready" once shown and "done"
once the drag has ended (the files handed over, or refused); ends when killed or after two
minutes.

Usage: drag_files.py FILE...
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
window = Gtk.Window(title="Files to drag")
window.set_default_size(160, 100)
window.move(0, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label="\n".join(GLib.path_get_basename(p) for p in sys.argv[1:])))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_uri_targets()
area.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris(uris))
# The drop target asks for the files only after the button is let go: the window must live
# until then, or the drop arrives empty.
area.connect("drag-end", lambda *args: print("done", flush=True))
window.connect("map-event", lambda *args: print("ready", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add_seconds(120, Gtk.main_quit)
Gtk.main()
