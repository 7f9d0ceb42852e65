#!/usr/bin/python3
"""A stand-in for the desktop portal's ScreenCast interface on a private
session bus, for tests. It answers every request after a few milliseconds
with the response code its configuration names (0 by default), records each
call's options as one JSON line, and hands out as the PipeWire remote a
connection to the PipeWire socket its configuration names, or else a socket
that leads nowhere. On SIGUSR1 it closes every session it made, with the
Session's Closed signal, as a desktop does when the user stops sharing.

Usage: fakeportal.py CONFIG.json
Config keys: version, source_types, cursor_modes, responses
({"Start": 1, ...}), delays (milliseconds before a method's response,
{"Start": 1500, ...}; 5 by default), restore_token (what Start returns),
refuse_token (a method, "SelectSources" or "Start", that answers 2 when a
restore_token was sent), node (the stream's PipeWire node, 42 by default),
size ([width, height], 640x480 by default), pipewire_socket (a path),
log (a file).
"""
import json
import signal
import socket
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64)):
        return int(value)
    return str(value)


def sender_path(sender):
    return sender[1:].replace(".", "_")


class Portal(dbus.service.Object):
    def __init__(self, bus, config):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.config = config
        self.sessions = []  # (path, sender) of every session made
        self.restoring = False  # the last SelectSources carried a restore token

    def close_sessions(self):
        for path, sender in self.sessions:
            message = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Session", "Closed")
            message.append(dbus.Dictionary({}, signature="sv"))
            message.set_destination(sender)
            self.bus.send_message(message)
        self.log("Closed", {"sessions": len(self.sessions)})
        self.sessions = []
        return True

    def log(self, method, options):
        entry = {"method": method, "options": {str(k): plain(v) for k, v in options.items()}}
        with open(self.config["log"], "a") as out:
            out.write(json.dumps(entry) + "\n")

    def respond(self, sender, token, method, results, options=None):
        path = "%s/request/%s/%s" % (OBJECT_PATH, sender_path(sender), token)
        code = int(self.config.get("responses", {}).get(method, 0))
        if self.config.get("refuse_token") == method and options is not None and "restore_token" in options:
            code = 2

        def emit():
            message = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Request", "Response")
            message.append(dbus.UInt32(code), dbus.Dictionary(results if code == 0 else {}, signature="sv"))
            message.set_destination(sender)
            self.bus.send_message(message)
            return False

        GLib.timeout_add(int(self.config.get("delays", {}).get(method, 5)), emit)
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREEN_CAST, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.log("CreateSession", options)
        session = "%s/session/%s/%s" % (OBJECT_PATH, sender_path(sender), options["session_handle_token"])
        self.sessions.append((session, sender))
        return self.respond(sender, options["handle_token"], "CreateSession",
                            {"session_handle": dbus.String(session)})

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        self.log("SelectSources", options)
        self.restoring = "restore_token" in options
        return self.respond(sender, options["handle_token"], "SelectSources", {}, options)

    @dbus.service.method(SCREEN_CAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        self.log("Start", options)
        width, height = self.config.get("size", [640, 480])
        size = dbus.Struct((dbus.Int32(width), dbus.Int32(height)), signature="ii")
        node = dbus.UInt32(self.config.get("node", 42))
        stream = dbus.Struct((node, dbus.Dictionary({"size": size}, signature="sv")), signature="ua{sv}")
        results = {"streams": dbus.Array([stream], signature="(ua{sv})")}
        if self.config.get("restore_token"):
            results["restore_token"] = dbus.String(self.config["restore_token"])
        # The token sent in SelectSources counts for Start as well.
        restoring = {"restore_token": ""} if self.restoring else {}
        return self.respond(sender, options["handle_token"], "Start", results, restoring)

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        self.log("OpenPipeWireRemote", options)
        if self.config.get("pipewire_socket"):
            remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            remote.connect(self.config["pipewire_socket"])
            fd = dbus.types.UnixFd(remote)
            remote.close()
            return fd
        ours, theirs = socket.socketpair()
        ours.close()
        fd = dbus.types.UnixFd(theirs)
        theirs.close()
        return fd

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SCREEN_CAST:
            return {}
        return {
            "version": dbus.UInt32(self.config.get("version", 4)),
            "AvailableSourceTypes": dbus.UInt32(self.config.get("source_types", 7)),
            "AvailableCursorModes": dbus.UInt32(self.config.get("cursor_modes", 3)),
        }


def main():
    with open(sys.argv[1]) as source:
        config = json.load(source)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, config)
    name = dbus.service.BusName(BUS_NAME, bus)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, portal.close_sessions)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
