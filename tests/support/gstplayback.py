#!/usr/bin/python3
# Plays a file in GStreamer (playbin, as a GStreamer player does) without
# showing it: prerolls it, reads its length, seeks to SECONDS before its
# end and plays to the end as fast as it decodes. Prints one JSON line:
# duration, seekedTo (where the player says it is after the seek),
# firstPicture and lastPicture (timestamps of the pictures decoded after the
# seek), reachedEnd, and error when something failed.
#   gstplayback.py FILE SECONDS
import json
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

Gst.init(None)
path, from_end = sys.argv[1], float(sys.argv[2])
out = {"reachedEnd": False}
player = Gst.ElementFactory.make("playbin")
player.set_property("uri", Gst.filename_to_uri(path))
video = Gst.ElementFactory.make("fakesink")
video.set_property("sync", False)
video.set_property("signal-handoffs", True)
audio = Gst.ElementFactory.make("fakesink")
audio.set_property("sync", False)
player.set_property("video-sink", video)
player.set_property("audio-sink", audio)
pictures = []
video.connect("handoff", lambda sink, buffer, pad: pictures.append(buffer.pts))
bus = player.get_bus()


def wait(kind, seconds=15):
    message = bus.timed_pop_filtered(int(seconds * Gst.SECOND), kind | Gst.MessageType.ERROR)
    if message is None:
        return "no %s within %d s" % (Gst.MessageType.get_name(kind), seconds)
    if message.type == Gst.MessageType.ERROR:
        return "error: " + message.parse_error()[0].message
    return None


error = None
player.set_state(Gst.State.PAUSED)
error = wait(Gst.MessageType.ASYNC_DONE)
if error is None:
    known, duration = player.query_duration(Gst.Format.TIME)
    out["duration"] = duration / Gst.SECOND if known else -1
    target = max(0.0, out["duration"] - from_end)
    del pictures[:]
    if not player.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                              int(target * Gst.SECOND)):
        error = "the seek was refused"
if error is None:
    error = wait(Gst.MessageType.ASYNC_DONE)
if error is None:
    known, position = player.query_position(Gst.Format.TIME)
    out["seekedTo"] = position / Gst.SECOND if known else -1
    player.set_state(Gst.State.PLAYING)
    error = wait(Gst.MessageType.EOS)
    out["reachedEnd"] = error is None
    times = [t / Gst.SECOND for t in pictures if t != Gst.CLOCK_TIME_NONE]
    out["firstPicture"] = min(times) if times else -1
    out["lastPicture"] = max(times) if times else -1
if error is not None:
    out["error"] = error
player.set_state(Gst.State.NULL)
print(json.dumps(out))
