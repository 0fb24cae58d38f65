#!/usr/bin/env python3
"""End to end: a picture opened in the editor is pinned with Ctrl+P; the pin window is undecorated,
at the picture's size (scale 1: one point per pixel), follows an xdotool drag and closes on Esc.

The picture reaches the editor as a file handed to the program at start."""
import argparse
import os
import struct
import subprocess
import shutil
import sys
import tempfile
import time
import zlib

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from program import Program, geometry, wait_for, xdotool  # noqa: E402

WIDTH, HEIGHT = 360, 240


def write_picture(path):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = bytearray()
    for y in range(HEIGHT):
        raw.append(0)
        for x in range(WIDTH):
            raw += bytes((x * 255 // WIDTH, y * 255 // HEIGHT, 160))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def decorated(window):
    """Whether the window manager drew a frame around the window."""
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    if "=" not in out:
        return False
    return any(int(v) > 0 for v in out.split("=", 1)[1].split(","))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    pictures = tempfile.mkdtemp(prefix="dornak-pin-")
    picture = os.path.join(pictures, "Bild.png")
    write_picture(picture)
    program = Program(args.program, settings={"welcomeShown": True}, args=[picture])
    try:
        editor = program.window("Dornak")
        xdotool("windowactivate", "--sync", editor, check=False)
        time.sleep(1.5)  # the editor loads the picture
        xdotool("key", "--clearmodifiers", "ctrl+p")
        pin = program.window("Pin")
        x, y, width, height = wait_for("the pin at its size", lambda: (g := geometry(pin))[2:] == (WIDTH, HEIGHT) and g)
        assert not decorated(pin), "the pin has no frame"
        print(f"ok   an undecorated pin of {width} × {height} at {x}, {y}")

        time.sleep(0.8)
        xdotool("mousemove", x + WIDTH // 2, y + HEIGHT // 2)
        time.sleep(0.2)
        xdotool("mousedown", 1)
        for step in range(1, 11):
            xdotool("mousemove", x + WIDTH // 2 + 8 * step, y + HEIGHT // 2 + 5 * step)
            time.sleep(0.03)
        xdotool("mouseup", 1)
        moved = wait_for("the pin to follow the drag", lambda: (g := geometry(pin))[:2] != (x, y) and g)
        assert abs(moved[0] - (x + 80)) <= 6 and abs(moved[1] - (y + 50)) <= 6, f"moved to {moved[:2]}"
        print(f"ok   the drag moved it to {moved[0]}, {moved[1]}")

        xdotool("key", "--window", pin, "Escape")
        program.gone("Pin")
        print("ok   Esc closed the pin")
    except Exception as error:  # noqa: BLE001
        print("FAIL", error)
        print(program.output())
        return 1
    finally:
        program.stop()
        shutil.rmtree(pictures, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
