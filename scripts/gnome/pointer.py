#!/usr/bin/python3
"""The GNOME test desktop's pointer: a remote-desktop session of mutter
(org.gnome.Mutter.RemoteDesktop) that moves the seat's pointer.

    pointer.py X Y FIFO

Puts the pointer's tip at (X, Y), prints "ready", then reads lines "X Y"
from FIFO (made here) and moves the pointer there, until it is stopped.
Relative motions are not accelerated for a virtual device, and the pointer
stops at the monitor's edges: a move far to the top left puts it at (0, 0),
from where every later position is known.
"""
import os
import sys

from gi.repository import Gio, GLib

BUS = "org.gnome.Mutter.RemoteDesktop"


def main():
    target = (float(sys.argv[1]), float(sys.argv[2]))
    fifo = sys.argv[3]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    manager = Gio.DBusProxy.new_sync(bus, 0, None, BUS, "/org/gnome/Mutter/RemoteDesktop", BUS)
    (path,) = manager.call_sync("CreateSession", None, 0, 5000, None).unpack()
    session = Gio.DBusProxy.new_sync(bus, 0, None, BUS, path, BUS + ".Session")
    session.call_sync("Start", None, 0, 5000, None)

    position = [0.0, 0.0]

    def move(x, y):
        session.call_sync("NotifyPointerMotionRelative", GLib.Variant("(dd)", (x - position[0], y - position[1])),
                          0, 5000, None)
        position[0], position[1] = x, y

    session.call_sync("NotifyPointerMotionRelative", GLib.Variant("(dd)", (-100000.0, -100000.0)), 0, 5000, None)
    move(*target)

    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    # Opened for reading and writing, so that it never reads end-of-file
    # when a writer closes it.
    stream = os.fdopen(os.open(fifo, os.O_RDWR | os.O_NONBLOCK), "rb", buffering=0)
    pending = bytearray()

    def on_input(fd, condition):
        try:
            pending.extend(stream.read() or b"")
        except BlockingIOError:
            pass
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            fields = line.split()
            if len(fields) == 2:
                try:
                    move(float(fields[0]), float(fields[1]))
                except (ValueError, GLib.Error) as error:
                    print("move failed:", error, file=sys.stderr, flush=True)
        return True

    GLib.io_add_watch(stream.fileno(), GLib.IO_IN, on_input)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    bus.signal_subscribe(BUS, BUS + ".Session", "Closed", path, None, 0, lambda *args: loop.quit())
    print("ready", flush=True)
    loop.run()
    try:
        session.call_sync("Stop", None, 0, 2000, None)
    except GLib.Error:
        pass
    os.unlink(fifo)


main()
