#!/usr/bin/python3
"""The GNOME test desktop's user at the screen-share dialog: it answers
xdg-desktop-portal-gnome's "Screen Share" dialog through accessibility
(AT-SPI), as a user would with the mouse.

    dialog.py STATE_DIR

Looks for the dialog every 100 ms. For each one it appends a line to
STATE_DIR/chooser.log (what the list offers), then selects the first
monitor of the list and presses "Share"; when STATE_DIR/chooser-answer
says "cancel", it presses "Cancel" instead. Prints "ready" once it can see
the desktop's applications.
"""
import os
import sys
import time

import pyatspi

PORTAL = "xdg-desktop-portal-gnome"
TITLE = "Screen Share"


def role_is(role):
    return lambda accessible: accessible is not None and accessible.getRole() == role


def button(frame, label):
    def named(accessible):
        return (accessible is not None and accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON
                and accessible.name.replace("_", "").split(" ")[0] == label)
    return pyatspi.findDescendant(frame, named)


def dialogs(desktop):
    for app in desktop:
        if app is None or app.name != PORTAL:
            continue
        app.clearCache()  # children the cache has not seen come or go
        for frame in app:
            if frame is not None and frame.name == TITLE and frame.getState().contains(pyatspi.STATE_VISIBLE):
                yield (app.get_process_id(), frame.path), frame


def answer(state_dir, frame):
    """Answers one dialog; false when it is not ready for that yet."""
    monitors = pyatspi.findDescendant(frame, role_is(pyatspi.ROLE_LIST))
    if monitors is None or monitors.childCount == 0:
        return False
    share, cancel = button(frame, "Share"), button(frame, "Cancel")
    if share is None or cancel is None:
        return False
    try:
        with open(os.path.join(state_dir, "chooser-answer")) as file:
            decline = file.read().strip() == "cancel"
    except OSError:
        decline = False
    with open(os.path.join(state_dir, "chooser.log"), "a") as log:
        log.write("%s: %s -> %s\n" % (TITLE, ", ".join(item.name for item in monitors if item is not None),
                                      "cancel" if decline else "share"))
    if decline:
        cancel.queryAction().doAction(0)
        return True
    monitors.querySelection().selectChild(0)
    deadline = time.monotonic() + 5
    while not share.getState().contains(pyatspi.STATE_SENSITIVE) and time.monotonic() < deadline:
        time.sleep(0.05)
    share.queryAction().doAction(0)
    return True


def main():
    state_dir = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    # Each dialog is answered once, also when it takes its time to go.
    answered = set()
    print("ready", flush=True)
    while True:
        try:
            for key, frame in list(dialogs(desktop)):
                if key not in answered and answer(state_dir, frame):
                    answered.add(key)
        except Exception as error:  # an accessible that went away while read
            print("dialog:", error, file=sys.stderr, flush=True)
        time.sleep(0.1)


main()
