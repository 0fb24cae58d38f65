"""Driving the built program on the test desktop as a person would: a fresh HOME with its own
settings, a session bus of its own, windows found and driven with xdotool, results read from X and
from files. Every wait is for a condition, with a time limit."""
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib


def wait_for(what, probe, timeout=30.0, step=0.1):
    """The first true value of `probe`; fails with `what` when the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"gave up waiting for {what} after {timeout:.0f} s")
        time.sleep(step)


def xdotool(*args, check=True):
    out = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    if check and out.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(map(str, args))}: {out.stderr.strip()}")
    return out.stdout.strip()


def window_info(window):
    """xwininfo's fields of a window, or None once the window no longer exists."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    fields = {}
    for line in out.stdout.splitlines():
        key, sep, value = line.strip().partition(":")
        if sep:
            fields[key.strip()] = value.strip()
    return fields


def viewable(window):
    info = window_info(window)
    return info is not None and info.get("Map State") == "IsViewable"


def geometry(window):
    """x, y, width, height of a window's content on the screen, or None once it is gone."""
    info = window_info(window)
    if info is None:
        return None
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]), int(info["Width"]),
            int(info["Height"]))


def frame_extents(window):
    """The window manager's frame around the window (left, right, top, bottom); zeros for none."""
    out = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=", 1)[1].split(","))


def focused():
    return xdotool("getwindowfocus", check=False)


def activate(window, timeout=15.0):
    """Gives the window the keyboard focus and waits until X reports it there."""
    def try_it():
        xdotool("windowactivate", "--sync", window, check=False)
        return focused() == str(window)
    wait_for(f"the focus in window {window}", try_it, timeout=timeout, step=0.3)


def pointer():
    values = dict(line.split("=", 1) for line in xdotool("getmouselocation", "--shell").splitlines())
    return int(values["X"]), int(values["Y"])


def pixel(x, y):
    """The colour of one screen pixel."""
    out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True)
    return tuple(out.stdout[:3]) if len(out.stdout) >= 3 else None


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "dimensions:" in line:
            width, height = line.split()[1].split("x")
            return int(width), int(height)
    raise AssertionError("no screen size in xdpyinfo")


def png(width, height, color, dpi=None):
    """A PNG of one colour (RGB), with its resolution when `dpi` is given."""
    row = b"\x00" + bytes(color) * width
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ppm = round(dpi / 0.0254) if dpi else 0
    phys = chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1)) if dpi else b""
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + phys
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class Program:
    """The program started with a fresh HOME (settings.json from `settings` when given) and a
    session bus of its own, so that it never meets another test's instance."""

    def __init__(self, binary, settings=None, files=None, args=(), extra_env=None):
        """`files`: name → bytes written into HOME first; "{home}" in `args` stands for HOME;
        `extra_env`: more variables for the program's environment."""
        self.home = tempfile.mkdtemp(prefix="dornak-home-")
        for name, data in (files or {}).items():
            with open(os.path.join(self.home, name), "wb") as f:
                f.write(data)
        self.settings_path = os.path.join(self.home, ".config", "org.dornak.Dornak", "settings.json")
        if settings is not None:
            os.makedirs(os.path.dirname(self.settings_path))
            with open(self.settings_path, "w") as f:
                json.dump(settings, f)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                    stdout=subprocess.PIPE, text=True)
        address = self.bus.stdout.readline().strip()
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, NO_AT_BRIDGE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                   DBUS_SESSION_BUS_ADDRESS=address)
        env.update(extra_env or {})
        self.log = open(os.path.join(self.home, "out.log"), "w+")
        self.process = subprocess.Popen([binary, *(a.format(home=self.home) for a in args)], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def path(self, name):
        return os.path.join(self.home, name)

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def settings(self):
        with open(self.settings_path) as f:
            return json.load(f)

    def running(self):
        return self.process.poll() is None

    def windows(self, title):
        """Ids of the program's mapped windows with the whole title `title`."""
        found = xdotool("search", "--all", "--onlyvisible", "--pid", self.process.pid, "--name", f"^{title}$",
                        check=False).split()
        return [w for w in found if viewable(w)]

    def window(self, title, timeout=30.0):
        """The id of the program's window titled `title`, once it is mapped."""
        return wait_for(f"the window {title!r}\n{self.output()}", lambda: (self.windows(title) or [None])[0],
                        timeout=timeout)

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.bus.terminate()
        self.bus.wait()
        self.bus.stdout.close()
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)
