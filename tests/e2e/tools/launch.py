#!/usr/bin/python3
"""Starts an application from its desktop entry the way a desktop shell does, through GIO's
launcher (Exec line, PATH lookup, startup notification), optionally one of its actions.

Usage: launch.py DESKTOP_FILE [ACTION]
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is None:
    sys.exit(f"launch: {sys.argv[1]} is not a valid desktop entry")
if len(sys.argv) > 2:
    if sys.argv[2] not in info.list_actions():
        sys.exit(f"launch: the entry has no action {sys.argv[2]}")
    info.launch_action(sys.argv[2], None)
else:
    info.launch([], None)
