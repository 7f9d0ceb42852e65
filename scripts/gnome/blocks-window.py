#!/usr/bin/python3
"""The GNOME test desktop's picture: a full-screen GTK window showing the
colour blocks (the PNG scripts/wayland/blocks.py writes).

    blocks-window.py PICTURE

Prints "shown" once the window is mapped full screen.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="Quillon test blocks")
    window.set_decorated(False)
    window.add(Gtk.Image.new_from_file(sys.argv[1]))

    def on_state(widget, event):
        if event.new_window_state & 0x10:  # Gdk.WindowState.FULLSCREEN
            print("shown", flush=True)
        return False

    window.connect("window-state-event", on_state)
    window.connect("destroy", Gtk.main_quit)
    window.fullscreen()
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
    Gtk.main()


main()
