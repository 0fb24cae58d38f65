#!/usr/bin/env python3
"""The built program's "load-clipboard": with a PNG on the clipboard, the status-bar menu's entry
opens the editor with that picture; copied from the editor it comes back pixel for pixel.

    load_clipboard_desktop_tests.py PATH_TO_DORNAK

Runs under Debian's own python3 (the panel's stand-in, tests/e2e/harness.py, needs PyGObject).
"""
import os
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

WIDTH, HEIGHT = 240, 160


def encode_png(width, height, rgb):
    raw = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class LoadClipboard(harness.ProgramCase):
    status_host = True

    def test_a_png_on_the_clipboard_opens_in_the_editor(self):
        # Colourful everywhere, so that the editor's frame around it is told apart.
        picture = harness.pattern_bytes(100, 100, WIDTH, HEIGHT)
        path = os.path.join(self.home, "Bild.png")
        with open(path, "wb") as f:
            f.write(encode_png(WIDTH, HEIGHT, picture))
        process = self.start_ready()
        self.assertEqual(harness.window_ids(process.pid, "^Dornak$"), [], "the editor is shown before")

        # xclip serves the clipboard from the background until another owner takes it.
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        self.assertTrue(wait_for(lambda: harness.clipboard("image/png")), "xclip offers no PNG")
        entry = "Bild aus Zwischenablage"
        self.assertTrue(wait_for(lambda: self.host.click(entry) is not None, timeout=30),
                        f"no entry {entry!r} in the status-bar menu: {self.host.items}\n{self.output()}")

        editor = self.window("Dornak")
        shown = wait_for(lambda: (box := harness.colourful_box(editor)) and abs(box[2] - WIDTH) <= 4
                         and abs(box[3] - HEIGHT) <= 4 and box, timeout=20)
        self.assertTrue(shown, f"the editor does not show the picture\n{self.output()}")

        # What the editor holds is the clipboard's picture itself: its copy gives back every pixel.
        harness.xdotool("windowactivate", "--sync", editor)
        harness.key("ctrl+shift+c")
        copied = wait_for(lambda: "image/tiff" in harness.clipboard_targets() and harness.clipboard("image/png"),
                          timeout=15)
        self.assertTrue(copied, f"the editor copied nothing\n{self.output()}")
        width, height, pixels = harness.decode(copied)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        self.assertEqual(pixels, picture)
        self.assertIsNone(process.poll(), self.output())


def main():
    harness.Paths.program = os.path.abspath(sys.argv.pop(1))
    harness.Paths.artefacts = os.path.abspath(os.environ.get("DORNAK_E2E_ARTEFACTS", "e2e-artefacts"))
    os.makedirs(harness.Paths.artefacts, exist_ok=True)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
