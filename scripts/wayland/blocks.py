#!/usr/bin/env python3
"""Writes the Wayland test desktop's background: colour blocks, as a PNG.

    blocks.py FILE [WIDTH HEIGHT]

The picture is a grid of 4 columns by 2 rows of equal blocks (480x540 on
the 1920x1080 output); column c, row r covers x from c*W/4 to (c+1)*W/4 - 1
and y from r*H/2 to (r+1)*H/2 - 1. Colours (RGB), left to right:
  row 0: red ff0000, green 00ff00, blue 0000ff, white ffffff
  row 1: yellow ffff00, cyan 00ffff, magenta ff00ff, grey 808080
"""
import struct
import sys
import zlib

COLOURS = [
    [(0xff, 0, 0), (0, 0xff, 0), (0, 0, 0xff), (0xff, 0xff, 0xff)],
    [(0xff, 0xff, 0), (0, 0xff, 0xff), (0xff, 0, 0xff), (0x80, 0x80, 0x80)],
]


def line(width, row):
    """One scan line of block row `row`, with its PNG filter byte."""
    data = bytearray(b"\0")  # filter: none
    for x in range(width):
        data += bytes(COLOURS[row][x * 4 // width])
    return bytes(data)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def main():
    path = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (1920, 1080)
    top, bottom = line(width, 0), line(width, 1)
    lines = [top if y * 2 // height == 0 else bottom for y in range(height)]
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(b"".join(lines), 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
