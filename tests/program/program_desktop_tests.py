#!/usr/bin/env python3
"""The built program on a desktop (X display with a window manager), each start with a fresh HOME
and its own session bus: closing a window, a second start, quitting, a start without a session bus
and one without a display. The first and later starts are user scenarios (tests/e2e).

    program_desktop_tests.py PATH_TO_DORNAK
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import struct
import zlib

PROGRAM = None
SESSION_BUS = None


def environment(home, display=True, bus=True):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = home
    env["NO_AT_BRIDGE"] = "1"
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    env["DBUS_SESSION_BUS_ADDRESS"] = SESSION_BUS
    if not bus:
        del env["DBUS_SESSION_BUS_ADDRESS"]
    if not display:
        env.pop("DISPLAY", None)
    return env


def visible_windows(pid):
    """Titles of the program's mapped windows."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                           capture_output=True, text=True)
    titles = []
    for window in found.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True)
        if name.returncode == 0:
            titles.append(name.stdout.strip())
    return sorted(titles)


def wait_for(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def png(width, height):
    raw = b"".join(b"\x00" + b"\x80\x40\x20\xff" * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Program(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="dornak-home-")
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.log.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args, display=True, bus=True):
        log = open(os.path.join(self.home, f"out-{len(self.processes)}.log"), "w+")
        process = subprocess.Popen([PROGRAM, *args], env=environment(self.home, display, bus), stdout=log,
                                   stderr=subprocess.STDOUT)
        process.log = log
        self.processes.append(process)
        return process

    def output(self, process):
        process.log.flush()
        process.log.seek(0)
        return process.log.read()

    def ready(self, process):
        """Waits until the start-up has finished."""
        self.assertTrue(wait_for(lambda: "Dornak bereit" in self.output(process), timeout=60), self.output(process))

    def quit(self, process):
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=15), 0, self.output(process))

    def test_closing_a_window_leaves_the_program_running(self):
        first = self.start()
        windows = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(first.pid), "--name", "Willkommen"],
            capture_output=True, text=True).stdout.split())
        self.assertTrue(windows, self.output(first))
        # The window manager's close (Alt+F4 in openbox) asks the window to close.
        subprocess.run(["xdotool", "windowactivate", "--sync", windows[0]], check=False)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)
        self.assertEqual(wait_for(lambda: visible_windows(first.pid) == [] or None), True)
        time.sleep(1)
        self.assertIsNone(first.poll(), self.output(first))
        self.quit(first)

    def test_a_second_start_hands_over_its_file_and_ends(self):
        first = self.start()
        self.ready(first)
        image = os.path.join(self.home, "Mein Bild.png")
        with open(image, "wb") as f:
            f.write(png(64, 48))
        second = self.start(image)
        self.assertEqual(second.wait(timeout=15), 0, self.output(second))
        self.assertIn("läuft bereits", self.output(second))
        # The running one opens the file in its editor.
        self.assertIn("Dornak", wait_for(lambda: "Dornak" in visible_windows(first.pid) and visible_windows(first.pid)),
                      self.output(first))
        self.assertIsNone(first.poll())
        self.quit(first)

    def test_without_a_session_bus_the_program_still_starts(self):
        alone = self.start(bus=False)
        self.ready(alone)
        self.assertEqual(wait_for(lambda: visible_windows(alone.pid)), ["Willkommen bei Dornak"], self.output(alone))
        self.assertIn("Keine D-Bus-Sitzung", self.output(alone))
        self.quit(alone)

    def test_without_a_display_the_start_fails(self):
        process = self.start(display=False)
        self.assertEqual(process.wait(timeout=15), 1)
        self.assertIn("[ERROR] App konnte nicht starten: ", self.output(process))


def main():
    global PROGRAM, SESSION_BUS
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    # A session bus of our own, so the program's name never meets another test's.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                           text=True)
    SESSION_BUS = bus.stdout.readline().strip()
    try:
        unittest.main(verbosity=2)
    finally:
        bus.terminate()
        bus.wait()


if __name__ == "__main__":
    main()
