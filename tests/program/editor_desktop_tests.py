#!/usr/bin/env python3
"""The built program's editor on a desktop: the full-screen hot key opens the capture in the editor
window, and Ctrl+Shift+C there puts a PNG of the capture's size on the clipboard and hides the
editor.

    editor_desktop_tests.py PATH_TO_DORNAK
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
SESSION_BUS = None


def wait_for(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True)


def visible_editor(pid):
    """Ids of the program's mapped windows titled "Dornak" (the editor)."""
    return xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", "^Dornak$").stdout.split()


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "dimensions:" in line:
            width, height = line.split()[1].split("x")
            return int(width), int(height)
    raise AssertionError("no screen size in xdpyinfo")


def clipboard_png():
    out = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                         timeout=10)
    return out.stdout if out.returncode == 0 else b""


class Editor(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="dornak-home-")
        folder = os.path.join(self.home, ".config", "org.dornak.Dornak")
        os.makedirs(folder)
        # Not a first start: no welcome window in the way.
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump({"welcomeShown": True, "permissionEpoch": 1}, f)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, NO_AT_BRIDGE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                   DBUS_SESSION_BUS_ADDRESS=SESSION_BUS)
        self.log = open(os.path.join(self.home, "out.log"), "w+")
        self.process = subprocess.Popen([PROGRAM], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def tearDown(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def test_a_capture_opens_in_the_editor_and_ctrl_shift_c_copies_it_and_hides_the_editor(self):
        # The hot keys are registered once the program has started.
        time.sleep(3)
        self.assertIsNone(self.process.poll(), self.output())
        editor = wait_for(lambda: xdotool("key", "--clearmodifiers", "ctrl+shift+1") and
                          wait_for(lambda: visible_editor(self.process.pid), timeout=5), timeout=20)
        self.assertTrue(editor, self.output())

        # Once the page shows the capture its keys work: copy, then the editor hides.
        self.assertEqual(clipboard_png(), b"")
        hidden = wait_for(lambda: xdotool("key", "--clearmodifiers", "ctrl+shift+c") and
                          wait_for(lambda: visible_editor(self.process.pid) == [] or None, timeout=4), timeout=20)
        self.assertTrue(hidden, self.output())
        data = wait_for(clipboard_png, timeout=10)
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n", self.output())
        width, height = struct.unpack(">II", data[16:24])
        self.assertEqual((width, height), screen_size())
        self.assertIsNone(self.process.poll(), self.output())


def main():
    global PROGRAM, SESSION_BUS
    PROGRAM = os.path.abspath(sys.argv.pop(1))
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
