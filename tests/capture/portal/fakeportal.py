#!/usr/bin/python3
"""A stand-in for the desktop portal's ScreenCast interface on a private
session bus, for tests. It answers every request after a few milliseconds
with the response code its configuration names (0 by default), records each
call's options as one JSON line, and hands out a socket that leads nowhere
as the PipeWire remote.

Usage: fakeportal.py CONFIG.json
Config keys: version, source_types, cursor_modes, responses
({"Start": 1, ...}), delays (milliseconds before a method's response,
{"Start": 1500, ...}; 5 by default), restore_token (what Start returns),
log (a file).
"""
import json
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

    def log(self, method, options):
        entry = {"method": method, "options": {str(k): plain(v) for k, v in options.items()}}
        with open(self.config["log"], "a") as out:
            out.write(json.dumps(entry) + "\n")

    def respond(self, sender, token, method, results):
        path = "%s/request/%s/%s" % (OBJECT_PATH, sender_path(sender), token)
        code = int(self.config.get("responses", {}).get(method, 0))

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
        return self.respond(sender, options["handle_token"], "CreateSession",
                            {"session_handle": dbus.String(session)})

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        self.log("SelectSources", options)
        return self.respond(sender, options["handle_token"], "SelectSources", {})

    @dbus.service.method(SCREEN_CAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        self.log("Start", options)
        size = dbus.Struct((dbus.Int32(640), dbus.Int32(480)), signature="ii")
        stream = dbus.Struct((dbus.UInt32(42), dbus.Dictionary({"size": size}, signature="sv")), signature="ua{sv}")
        results = {"streams": dbus.Array([stream], signature="(ua{sv})")}
        if self.config.get("restore_token"):
            results["restore_token"] = dbus.String(self.config["restore_token"])
        return self.respond(sender, options["handle_token"], "Start", results)

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        self.log("OpenPipeWireRemote", options)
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
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
