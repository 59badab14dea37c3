#!/usr/bin/python3
"""Puts a PNG picture on the clipboard as a screenshot tool does: the picture's own bytes,
offered as "image/png", and keeps owning the clipboard until another program takes it (or
a minute has passed). Prints "ready" once the clipboard is ours.

Usage: clipboard_png.py FILE.png
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

data = open(sys.argv[1], "rb").read()
owner = Gtk.Invisible()
clipboard = Gdk.Atom.intern("CLIPBOARD", False)
png = Gdk.Atom.intern("image/png", False)


def give(widget, selection, info, time):
    selection.set(png, 8, data)


owner.connect("selection-get", give)
owner.connect("selection-clear-event", lambda *args: Gtk.main_quit())
Gtk.selection_add_target(owner, clipboard, png, 0)
if not Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME):
    sys.exit("could not take the clipboard")
print("ready", flush=True)
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
