#!/usr/bin/env python3
"""The built program on the desktop, driven as a person would: the area hot key freezes the screen
under the overlay, an xdotool drag over a window showing a known pattern is saved as a PNG whose
pixels are exactly that region of the pattern, and Esc leaves no overlay window shown.

    overlay_e2e.py DORNAK_BINARY PATTERN_WINDOW_BINARY

Needs an X display with a window manager and a session bus (the desktop tests' session).
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

DORNAK, PATTERN = sys.argv[1], sys.argv[2]


def pattern(x, y):
    return ((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255)


def wait(what, condition, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out: {what}")


def xwininfo(name):
    out = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else ""


def viewable(name):
    return "IsViewable" in xwininfo(name)


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and interlace == 0 and colour in (2, 6), header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1 : at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


def main():
    home = tempfile.mkdtemp(prefix="dornak-e2e-")
    out = os.path.join(home, "Aufnahmen")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_STATE_HOME=f"{home}/.local/state",
               XDG_DATA_HOME=f"{home}/.local/share", WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1")
    config = os.path.join(env["XDG_CONFIG_HOME"], "org.dornak.Dornak")
    os.makedirs(config)
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"saveFolder": out, "saveFormat": "png",
                   "afterCapture": {"show": False, "copy": False, "save": True},
                   "welcomeShown": True, "permissionEpoch": 1}, f)

    screen = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    width, height = map(int, re.search(r"dimensions:\s+(\d+)x(\d+)", screen).groups())
    shown = subprocess.Popen([PATTERN, "Muster", "0", "0", str(width), str(height)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    dornak = None
    try:
        assert shown.stdout.readline().startswith("ready")
        info = wait("the pattern window", lambda: xwininfo("Muster"))
        ox = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        oy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))

        dornak = subprocess.Popen([DORNAK], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The overlay window is loaded ahead, hidden; give its page time to start.
        wait("the overlay window loaded", lambda: xwininfo("Auswahl"))
        time.sleep(3)

        subprocess.run(["xdotool", "mousemove", "100", "100"], check=True)
        subprocess.run(["xdotool", "key", "ctrl+shift+2"], check=True)
        wait("the overlay shown", lambda: viewable("Auswahl"))
        time.sleep(0.5)
        subprocess.run(["xdotool", "mousedown", "1", "mousemove", "180", "150", "mousemove", "300", "200",
                        "mouseup", "1"], check=True)
        saved = wait("the saved capture", lambda: os.path.isdir(out) and [n for n in os.listdir(out) if n.endswith(".png")])
        time.sleep(0.3)
        w, h, channels, rows = read_png(os.path.join(out, saved[0]))
        assert (w, h) == (200, 100), (w, h)
        wrong = sum(1 for y in range(h) for x in range(w)
                    if tuple(rows[y][x * channels : x * channels + 3]) != pattern(x + 100 - ox, y + 100 - oy))
        assert wrong == 0, f"{wrong} pixels differ from the pattern"
        assert not viewable("Auswahl"), "the overlay is still shown"

        subprocess.run(["xdotool", "key", "ctrl+shift+2"], check=True)
        wait("the overlay shown again", lambda: viewable("Auswahl"))
        time.sleep(1.0)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait("the overlay gone after Esc", lambda: not viewable("Auswahl"))
        time.sleep(0.5)
        assert len([n for n in os.listdir(out) if n.endswith(".png")]) == 1, "Esc saved something"

        # An overlay ended by Esc, shown again: one Esc ends it again. (A key the page left to the
        # web view while its window was being hidden made the web view swallow the next key.)
        subprocess.run(["xdotool", "key", "ctrl+shift+2"], check=True)
        wait("the overlay shown a third time", lambda: viewable("Auswahl"))
        time.sleep(1.0)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait("the overlay gone after one more Esc", lambda: not viewable("Auswahl"), timeout=5)
        assert dornak.poll() is None, "Dornak ended"
        print("ok: the drag saved the pattern's pixels; Esc closed the overlay")
    finally:
        if dornak is not None:
            dornak.terminate()
            try:
                dornak.wait(10)
            except subprocess.TimeoutExpired:
                dornak.kill()
        shown.stdin.close()
        shown.wait(10)


if __name__ == "__main__":
    main()
