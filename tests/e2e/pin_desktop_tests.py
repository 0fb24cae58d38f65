#!/usr/bin/python3
"""The built program's pin on a desktop: a picture opened in the editor and pinned with Ctrl+P
floats in an undecorated window of its size, follows an xdotool drag (and stays put once the
button is up), and Esc destroys the window; pinned and closed again and again, the program does not
keep a copy of the picture for each pin it has closed; pins whose windows another program destroys
go without taking the program with them.

    pin_desktop_tests.py PATH_TO_DORNAK
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Program, activate, frame_extents, geometry, pixel, png, pointer, screen_size,  # noqa: E402
                     wait_for, window_info, xdotool)
from harness import KeepsArtefacts  # noqa: E402

PROGRAM = None
# A picture of a display at twice the density (144 dpi): it is pinned at half its pixel size, one
# point for every two pixels, while the pin keeps all its pixels.
PIXELS = (1600, 1000)
WIDTH, HEIGHT = 800, 500
COLOR = (200, 60, 120)


def near(color, expected, tolerance=6):
    return color is not None and all(abs(a - b) <= tolerance for a, b in zip(color, expected))


def centre(box):
    x, y, width, height = box
    return x + width // 2, y + height // 2


class Pin(KeepsArtefacts, unittest.TestCase):
    def setUp(self):
        self.program = Program(PROGRAM, settings={"welcomeShown": True, "permissionEpoch": 1},
                               files={"Bild.png": png(*PIXELS, COLOR, dpi=144)}, args=["{home}/Bild.png"],
                               # Large blocks straight from the system and back to it when freed, so
                               # that the memory a closed pin gives back shows in the process's size.
                               extra_env={"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=131072"})

    def tearDown(self):
        self.program.stop()

    def artefact_home(self):
        return self.program.home

    def pin(self, editor):
        """Ctrl+P in the editor; the pin once it shows the picture, and its place and size."""
        activate(editor)
        xdotool("key", "ctrl+p")
        pin = self.program.window("Pin")
        box = wait_for("the pin at the picture's size in points", lambda: (g := geometry(pin)) and g[2:] == (WIDTH, HEIGHT) and g)
        wait_for("the picture in the pin", lambda: near(pixel(*centre(box)), COLOR))
        return pin, box

    def close(self, pin):
        activate(pin)
        xdotool("key", "Escape")
        wait_for("the pin window to be destroyed", lambda: window_info(pin) is None, timeout=15)
        self.assertTrue(self.program.running(), self.program.output())

    def test_a_pinned_picture_floats_at_its_size_moves_with_a_drag_and_closes_on_esc(self):
        program = self.program
        editor = program.window("Dornak")
        # Pinning needs the picture in the editor: until the page shows it there is nothing to pin.
        wait_for("the picture in the editor", lambda: near(pixel(*centre(geometry(editor))), COLOR))
        width, height = screen_size()
        xdotool("mousemove", width // 2, height // 2)

        pin, box = self.pin(editor)
        self.assertEqual(frame_extents(pin), (0, 0, 0, 0), "the window manager drew a frame around the pin")
        # It comes up centred on the pointer.
        cx, cy = centre(box)
        self.assertLessEqual(max(abs(cx - width // 2), abs(cy - height // 2)), 2, box)

        # Drag: the window manager takes the move over once the pointer has gone a few pixels with
        # the button down; from then on the pin follows the pointer exactly.
        xdotool("mousedown", 1)
        start = box[:2]
        step = [0]

        def nudge():
            step[0] += 1
            xdotool("mousemove", cx + 4 * step[0], cy + 3 * step[0])
            return geometry(pin)[:2] != start

        try:
            wait_for("the pin to start following the drag", nudge, timeout=20, step=0.15)
            time.sleep(0.3)
            taken = geometry(pin)[:2]
            px, py = pointer()
            for i in range(1, 11):
                xdotool("mousemove", px + 15 * i, py + 10 * i)
                time.sleep(0.05)
            target = (taken[0] + 150, taken[1] + 100)
            wait_for(f"the pin at {target}", lambda: geometry(pin)[:2] == target, timeout=10)
        finally:
            xdotool("mouseup", 1)
        time.sleep(0.5)
        self.assertEqual(geometry(pin)[:2], target)
        # Not stuck to the pointer: moving on with no button down leaves it where it is.
        xdotool("mousemove_relative", "--", 60, 40)
        time.sleep(1)
        self.assertEqual(geometry(pin)[:2], target)
        self.close(pin)

        # Each pin holds its own copy of the picture until its window is gone: pinned and closed
        # again and again, the program does not grow by a copy each time.
        xdotool("mousemove", width // 2, height // 2)
        sizes = []
        for _ in range(5):
            pin, _box = self.pin(editor)
            self.close(pin)
            time.sleep(0.5)
            sizes.append(program.rss_kib())
        copy_kib = PIXELS[0] * PIXELS[1] * 4 // 1024
        print(f"core memory after each pin closed: {sizes} KiB; one copy {copy_kib} KiB", file=sys.stderr)
        # The address sanitizer keeps freed memory in its quarantine: the size says nothing there.
        with open(f"/proc/{program.process.pid}/maps") as f:
            if "libasan" in f.read():
                return
        self.assertLess(sizes[-1] - sizes[0], 2 * copy_kib, sizes)

    def test_pins_destroyed_by_another_program_take_only_themselves(self):
        program = self.program
        editor = program.window("Dornak")
        wait_for("the picture in the editor", lambda: near(pixel(*centre(geometry(editor))), COLOR))
        width, height = screen_size()
        xdotool("mousemove", width // 2, height // 2)
        count = 12
        for n in range(1, count + 1):
            activate(editor)
            xdotool("key", "ctrl+p")
            wait_for(f"pin {n}", lambda: len(program.windows("Pin")) >= n, timeout=20)
        pins = program.windows("Pin")
        # Another client destroys each pin's X window, as xdotool's windowclose does (XDestroyWindow).
        for pin in pins:
            xdotool("windowclose", pin, check=False)
        wait_for("the pins gone", lambda: not program.windows("Pin"), timeout=30)
        time.sleep(1)
        self.assertTrue(program.running(), program.output())
        # And the program goes on: a new pin comes and goes.
        pin, _box = self.pin(editor)
        self.close(pin)


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
