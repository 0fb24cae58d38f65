#!/usr/bin/python3
"""The built program as a person uses it on an X11 desktop, judged only by what it leaves outside
itself: files and their bytes and attributes, the clipboard, windows on the screen, exit status.

    user_desktop_tests.py PATH_TO_DORNAK PATH_TO_PATTERN_WINDOW

DORNAK_E2E_ARTEFACTS names the folder for the artefacts of failed scenarios and the screenshots
the README shows (default ./e2e-artefacts).
"""
import ctypes
import json
import os
import select
import signal
import struct
import subprocess
import sys
import time

import harness
from harness import ProgramCase, PatternWindow, TextWindow, wait_for

SCREEN_CAPTURE_ATTRIBUTE = "user.com.apple.metadata:kMDItemIsScreenCapture"
CLIP_WIDTH, CLIP_HEIGHT = 240, 160
# Where the welcome's row of buttons lies, in points above its window's bottom edge.
WELCOME_BUTTONS_FROM_BOTTOM = 82


# Another program that owns the clipboard, names a PNG among its targets and never hands it over:
# asked for the picture, its main loop sleeps past the program's limit.
STALLED_OWNER = """
import sys, time, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
owner = Gtk.Invisible()
clipboard = Gdk.Atom.intern("CLIPBOARD", False)
Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME)
Gtk.selection_add_target(owner, clipboard, Gdk.Atom.intern("image/png", False), 0)
def asked(*_):
    print("asked", flush=True)
    time.sleep(8)  # longer than the program waits; then GTK answers that there is nothing
owner.connect("selection-get", asked)
print("ready", flush=True)
Gtk.main()
"""


class NameWatch:
    """The names that appear in a folder (created or moved there), as inotify reports them."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        in_create, in_moved_to = 0x100, 0x80
        assert self.fd >= 0 and self.libc.inotify_add_watch(self.fd, folder.encode(), in_create | in_moved_to) >= 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        os.close(self.fd)

    def next(self, timeout):
        """The next name, within `timeout` seconds; None when none appears."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return None
        data = os.read(self.fd, 4096)
        length = struct.unpack_from("iIII", data)[3]
        return data[16:16 + length].rstrip(b"\0").decode()


# A window of another program over the whole screen showing noise, whose picture does not compress.
NOISE_WINDOW = """
import os, sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GdkPixbuf, GLib, Gtk
width, height = int(sys.argv[1]), int(sys.argv[2])
pixels = GLib.Bytes.new(os.urandom(width * height * 3))
picture = GdkPixbuf.Pixbuf.new_from_bytes(pixels, GdkPixbuf.Colorspace.RGB, False, 8, width, height, width * 3)
window = Gtk.Window(type=Gtk.WindowType.POPUP)
window.move(0, 0)
window.add(Gtk.Image.new_from_pixbuf(picture))
window.connect("map-event", lambda *_: GLib.timeout_add(300, lambda: print("ready", flush=True)))
window.show_all()
Gtk.main()
"""


def own_display(width, height, attempts=3):
    """An X server of its own (Xvfb) and its display name, once it answers."""
    for _ in range(attempts):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                   "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 10)
        number = os.read(read_end, 16).decode().strip() if ready else ""
        os.close(read_end)
        display = ":" + number
        # Answered by a server of this size, this one: a program sent to another desktop under that
        # name would record it on, and killing this server would end nothing.
        ours = f"dimensions:    {width}x{height} pixels"
        if number and wait_for(lambda: ours in harness.run("xdpyinfo", "-display", display).stdout, timeout=10):
            return server, display
        server.kill()
        server.wait()
    raise AssertionError("no X server of its own came up")


def line_of(process, timeout):
    """The next line the process prints, within `timeout` seconds; None when none comes."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return process.stdout.readline().strip() if ready else None


def near(colour, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def marked(path):
    """Whether a file carries the attribute that marks it as a screen capture."""
    try:
        return bool(os.getxattr(path, SCREEN_CAPTURE_ATTRIBUTE))
    except OSError:
        return False


class Starting(ProgramCase):
    settings = None

    def test_first_start_writes_the_defaults_and_shows_only_the_welcome_a_later_start_nothing(self):
        first = self.start()
        self.assertEqual(wait_for(lambda: self.windows(first)), ["Willkommen bei Dornak"], self.output(first))
        stored = self.stored_settings()
        self.assertTrue(stored["welcomeShown"])
        self.assertEqual(stored["permissionEpoch"], 1)
        self.assertEqual(stored["hotkeys"]["area"], "CmdOrCtrl+Shift+2")
        first.send_signal(15)
        self.assertEqual(self.quit_ended(first), 0, self.output(first))

        with open(self.settings_path, "rb") as f:
            before = f.read(), os.stat(self.settings_path).st_mtime_ns
        later = self.start_ready()
        time.sleep(2)
        self.assertEqual(self.windows(later), [])
        with open(self.settings_path, "rb") as f:
            self.assertEqual((f.read(), os.stat(self.settings_path).st_mtime_ns), before)

    def test_closing_a_window_leaves_the_program_running(self):
        process = self.start()
        welcome = self.window("Willkommen bei Dornak")
        # The window manager's close (Alt+F4 in openbox) asks the window to close.
        harness.xdotool("windowactivate", "--sync", welcome)
        harness.key("alt+F4")
        self.gone("Willkommen bei Dornak")
        time.sleep(1)
        self.assertIsNone(process.poll(), self.output())

    def test_without_a_session_bus_the_program_still_starts(self):
        process = self.start(bus=False)
        self.assertEqual(wait_for(lambda: self.windows(process)), ["Willkommen bei Dornak"], self.output())
        self.assertIn("Keine D-Bus-Sitzung", self.output())

    def test_without_a_display_the_start_fails(self):
        process = self.start(display=False)
        self.assertEqual(self.quit_ended(process), 1)
        self.assertIn("[ERROR] App konnte nicht starten: ", self.output())


class HandingOver(ProgramCase):
    def test_a_second_start_hands_over_its_file_and_ends(self):
        first = self.start_ready()
        image = os.path.join(self.home, "Mein Bild.png")
        harness.screenshot(image)
        second = self.start(image)
        self.assertEqual(self.quit_ended(second), 0, self.output(second))
        self.assertIn("läuft bereits", self.output(second))
        # The running one opens the file in its editor.
        self.window("Dornak", first)
        self.assertIsNone(first.poll(), self.output(first))


class Capturing(ProgramCase):
    """Captures of a window of another program that shows a known pattern over the whole screen."""

    def setUp(self):
        super().setUp()
        width, height = harness.screen_size()
        # Whole-screen captures need the pattern on every pixel, so no frame; the others need the
        # overlay and the editor above it.
        whole = self._testMethodName == "test_full_screen_is_saved_marked_and_copied"
        self.pattern = PatternWindow(0, 0, width, height, override=whole)
        self.closers.append(self.pattern.close)

    def select(self, hot_key, x0, y0, x1, y1, screenshot=None):
        """The hot key, then a drag over the frozen screen in the overlay."""
        self.hot_key(hot_key, "Auswahl")
        time.sleep(0.5)
        if screenshot is None:
            harness.drag(x0, y0, x1, y1)
            return
        harness.xdotool("mousemove", str(x0), str(y0), "sleep", "0.1", "mousedown", "1",
                        "mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2), "sleep", "0.05",
                        "mousemove", str(x1), str(y1))
        time.sleep(0.7)
        self.keep_screenshot(screenshot)
        harness.xdotool("mouseup", "1")

    def test_area_hot_key_drag_then_an_arrow_in_the_editor_and_copy(self):
        self.start_ready()
        harness.clear_clipboard()
        self.select("ctrl+shift+2", 100, 100, 300, 200, screenshot="overlay.png")
        editor = self.window("Dornak")
        expected = self.pattern.region(100, 100, 200, 100)

        # The editor shows the capture at its own size, the only colourful thing in its window.
        shown = wait_for(lambda: (box := harness.colourful_box(editor)) and abs(box[2] - 200) <= 4 and box, timeout=20)
        origin = shown and shown[:2]
        self.assertIsNotNone(origin, "the editor does not show the capture\n" + self.output())

        ox, oy = origin
        harness.xdotool("windowactivate", "--sync", editor)
        harness.key("a")
        harness.drag(ox + 40, oy + 30, ox + 160, oy + 70)
        time.sleep(0.5)
        self.keep_screenshot("editor.png", editor)
        harness.key("ctrl+shift+c")
        data = wait_for(lambda: harness.clipboard("image/png"), timeout=15)
        self.assertTrue(data, "nothing on the clipboard\n" + self.output())
        width, height, pixels = harness.decode(data)
        self.assertEqual((width, height), (200, 100))
        # The region around the arrow is the pattern; along the arrow it is not.
        changed = [i for i in range(width * height) if pixels[i * 3:i * 3 + 3] != expected[i * 3:i * 3 + 3]]
        self.assertGreater(len(changed), 200, "no arrow in the copied image")
        on_line = [i for i in changed if abs((i // width - 30) * 120 - (i % width - 40) * 40) <= 126 * 20]
        self.assertGreater(len(on_line) / len(changed), 0.9, "the copied image differs away from the arrow")
        for corner in (0, width - 1, (height - 1) * width, height * width - 1):
            self.assertEqual(pixels[corner * 3:corner * 3 + 3], expected[corner * 3:corner * 3 + 3])

    def test_the_full_screen_hot_key_opens_the_editor_and_ctrl_shift_c_copies_and_hides_it(self):
        self.start_ready()
        harness.clear_clipboard()
        editor = self.hot_key("ctrl+shift+1", "Dornak")
        # Once the page shows the capture its keys work: copy, then the editor hides.
        self.assertTrue(wait_for(lambda: harness.framed_capture(editor), timeout=30), "the editor shows no capture")
        harness.xdotool("windowactivate", "--sync", editor)
        harness.key("ctrl+shift+c")
        self.gone("Dornak")
        data = wait_for(lambda: harness.clipboard("image/png"), timeout=15)
        self.assertTrue(data, "nothing on the clipboard\n" + self.output())
        self.assertEqual(harness.png_size(data), harness.screen_size())

    def test_full_screen_is_saved_marked_and_copied(self):
        self.write_settings({"welcomeShown": True, "permissionEpoch": 1, "saveFolder": self.captures,
                             "saveFormat": "png", "afterCapture": {"show": False, "copy": True, "save": True}})
        self.start_ready()
        harness.clear_clipboard()
        harness.xdotool("mousemove", "5", "5")
        harness.key("ctrl+shift+1")
        saved = wait_for(self.saved, timeout=30)
        self.assertEqual(len(saved), 1, self.output())
        copied = wait_for(lambda: harness.clipboard("image/png"), timeout=15)
        time.sleep(0.5)
        with open(saved[0], "rb") as f:
            stored = harness.decode(f.read())
        width, height = harness.screen_size()
        self.assertEqual(stored[:2], (width, height))
        self.assertEqual(harness.decode(copied), stored)
        expected = self.pattern.region(0, 0, width, height)
        # The pointer may be in the picture, at its top left corner.
        different = sum(1 for i in range(0, len(expected), 3 * 997) if stored[2][i:i + 3] != expected[i:i + 3])
        self.assertLessEqual(different, 2, "the saved picture is not the screen")
        self.assertTrue(marked(saved[0]), "the file is not marked as a capture")

    def test_a_save_killed_the_moment_its_name_appears_leaves_the_whole_picture(self):
        self.write_settings({"welcomeShown": True, "permissionEpoch": 1, "saveFolder": self.captures,
                             "saveFormat": "png", "afterCapture": {"show": False, "copy": False, "save": True}})
        # Noise over the screen: its picture takes megabytes, whose writing takes milliseconds.
        width, height = harness.screen_size()
        noise = subprocess.Popen([sys.executable, "-c", NOISE_WINDOW, str(width), str(height)], stdout=subprocess.PIPE,
                                 text=True)
        self.closers.append(lambda: (noise.kill(), noise.wait()))
        self.assertEqual(line_of(noise, 20), "ready", "the noise window did not come up")
        os.makedirs(self.captures)
        for _ in range(3):
            process = self.start_ready()
            with NameWatch(self.captures) as names:
                harness.key("ctrl+shift+1")
                appeared = names.next(30)
                process.kill()  # at once: a name that appears before its file is whole is caught half-written
            process.wait(15)
            self.assertIsNotNone(appeared, self.output(process))
        pictures = os.listdir(self.captures)
        self.assertTrue(pictures)
        for name in pictures:
            with open(os.path.join(self.captures, name), "rb") as f:
                self.assertEqual(harness.decode(f.read())[:2], (width, height), name)

    def test_repeat_area_captures_the_same_region_again(self):
        self.write_settings({"welcomeShown": True, "permissionEpoch": 1, "saveFolder": self.captures,
                             "saveFormat": "png", "afterCapture": {"show": False, "copy": False, "save": True},
                             "hotkeys": {"repeatArea": "CmdOrCtrl+Shift+3"}})
        self.start_ready()
        self.select("ctrl+shift+2", 200, 150, 420, 310)
        first = wait_for(self.saved, timeout=30)
        self.assertEqual(len(first), 1, self.output())
        time.sleep(1.1)  # file names carry the second
        harness.key("ctrl+shift+3")
        both = wait_for(lambda: len(self.saved()) == 2 and self.saved(), timeout=30)
        self.assertTrue(both, self.output())
        pictures = []
        for path in both:
            with open(path, "rb") as f:
                pictures.append(harness.decode(f.read()))
        self.assertEqual(pictures[0][:2], (220, 160))
        self.assertEqual(pictures[0], pictures[1])
        self.assertEqual(pictures[0][2], self.pattern.region(200, 150, 220, 160))


def mismatches(picture, expected, x, y, width, height, step=7):
    """How many sampled pixels of a rectangle of a decoded picture differ from the expected bytes
    (RGB rows of the rectangle)."""
    picture_width, _, data = picture
    wrong = 0
    for j in range(0, height, step):
        for i in range(0, width, step):
            at = ((y + j) * picture_width + x + i) * 3
            want = (j * width + i) * 3
            wrong += data[at:at + 3] != expected[want:want + 3]
    return wrong


class LeavingOutItsOwnWindows(ProgramCase):
    """Dornak's own windows are never in its captures: over the desktop's wallpaper (a setter's
    pixmap on the root window, no desktop window, no compositor) the capture shows the wallpaper
    where they lie."""
    settings = {"welcomeShown": True, "permissionEpoch": 1, "saveFormat": "png",
                "afterCapture": {"show": False, "copy": False, "save": True}}

    def setUp(self):
        super().setUp()
        self.settings = dict(self.settings, saveFolder=self.captures)
        self.write_settings(self.settings)
        self.wallpaper = harness.Wallpaper()
        self.closers.append(self.wallpaper.close)

    def saved_picture(self, count=1):
        saved = wait_for(lambda: len(self.saved()) >= count and self.saved(), timeout=30)
        self.assertTrue(saved, self.output())
        self.assertEqual(len(saved), count, saved)
        time.sleep(0.3)
        with open(saved[-1], "rb") as f:
            return harness.decode(f.read())

    def test_the_next_full_screen_capture_shows_the_wallpaper_where_the_editor_lies(self):
        image = os.path.join(self.home, "Bild.png")
        with open(image, "wb") as f:
            f.write(harness.encode_png(CLIP_WIDTH, CLIP_HEIGHT, harness.pattern_bytes(0, 0, CLIP_WIDTH, CLIP_HEIGHT)))
        self.start_ready(image)
        editor = self.window("Dornak")
        self.assertTrue(wait_for(lambda: harness.painted(editor), timeout=30), "the editor stays empty")
        x, y, width, height = harness.geometry(editor)
        harness.xdotool("mousemove", *(str(v - 1) for v in harness.screen_size()))
        harness.key("ctrl+shift+1")
        picture = self.saved_picture()
        self.assertEqual(picture[:2], harness.screen_size())
        wrong = mismatches(picture, harness.Wallpaper.region(x, y, width, height), x, y, width, height)
        self.assertEqual(wrong, 0, "the capture does not show the wallpaper where the editor lies")

    def test_the_welcome_is_left_out_of_the_overlay_and_its_area_button_leaves_it_out(self):
        self.write_settings(dict(self.settings, welcomeShown=False))
        self.start_ready()
        welcome = self.window("Willkommen bei Dornak")
        self.assertTrue(wait_for(lambda: harness.painted(welcome), timeout=30), "the welcome stays empty")
        x, y, width, height = harness.geometry(welcome)
        around = (x - 10, y - 10, width + 20, height + 20)

        def select_around_the_welcome(count):
            self.window("Auswahl")
            time.sleep(0.5)
            harness.drag(around[0], around[1], around[0] + around[2], around[1] + around[3])
            picture = self.saved_picture(count)
            self.assertEqual(picture[:2], around[2:])
            self.assertEqual(mismatches(picture, harness.Wallpaper.region(*around), 0, 0, *around[2:]), 0,
                             "the welcome is in the capture")
            time.sleep(1.1)  # file names carry the second

        # The area key while the welcome is open: it stays open, and out of the frozen screen.
        harness.key("ctrl+shift+2")
        select_around_the_welcome(1)
        self.window("Willkommen bei Dornak")
        # "Bereich aufnehmen", the primary button in the middle of the welcome's bottom row.
        harness.xdotool("mousemove", str(x + width // 2), str(y + height - WELCOME_BUTTONS_FROM_BOTTOM),
                        "click", "1")
        select_around_the_welcome(2)
        self.gone("Willkommen bei Dornak")

    def test_the_full_screen_key_during_an_area_overlay_saves_nothing_and_esc_still_ends_it(self):
        self.start_ready()
        harness.xdotool("mousemove", "600", "400")
        self.hot_key("ctrl+shift+2", "Auswahl")
        time.sleep(0.5)
        harness.key("ctrl+shift+1")
        time.sleep(3)
        self.assertEqual(self.saved(), [], "the full-screen key captured during the overlay")
        self.assertEqual(harness.window_ids(self.processes[-1].pid, "^Dornak$"), [])
        harness.key("Escape")
        self.gone("Auswahl")
        width, height = harness.screen_size()
        harness.xdotool("mousemove", str(width - 1), str(height - 1))  # the pointer's picture off the screen
        harness.key("ctrl+shift+1")
        picture = self.saved_picture()
        self.assertLessEqual(mismatches(picture, harness.Wallpaper.region(0, 0, width, height), 0, 0, width, height),
                             2, "the capture after the overlay is not the desktop")


class CapturingAWindow(ProgramCase):
    """A picked window of another program is that window: where another window covers it, its own
    pixels; a program that no longer paints gives an error, never the cover's pixels."""
    settings = {"welcomeShown": True, "permissionEpoch": 1, "saveFormat": "png",
                "afterCapture": {"show": False, "copy": False, "save": True},
                "hotkeys": {"anyWindow": "CmdOrCtrl+Shift+4"}}

    def setUp(self):
        super().setUp()
        self.write_settings(dict(self.settings, saveFolder=self.captures))
        self.text = TextWindow("Fenster unter einem anderen", size=26, width=900, height=160)
        self.closers.append(self.text.close)
        # Another program's window over the text window's right half.
        self.cover = PatternWindow(450, 20, 600, 300, title="Davor")
        self.closers.append(self.cover.close)

    def pick_the_text_window(self):
        self.hot_key("ctrl+shift+4", "Auswahl")
        time.sleep(0.5)
        x, y, _, height = self.text.geometry
        harness.xdotool("mousemove", str(x + 60), str(y + height // 2), "sleep", "0.3", "click", "1")

    def test_a_covered_window_is_captured_with_its_own_pixels(self):
        self.start_ready()
        self.pick_the_text_window()
        saved = wait_for(self.saved, timeout=30)
        self.assertEqual(len(saved), 1, self.output())
        time.sleep(0.3)
        with open(saved[0], "rb") as f:
            width, height, data = harness.decode(f.read())
        self.assertEqual((width, height), self.text.geometry[2:])
        # The text window is white with dark grey text; the cover is colourful.
        colourful = sum(1 for i in range(0, len(data), 3 * 5) if max(data[i:i + 3]) - min(data[i:i + 3]) > 40)
        self.assertEqual(colourful, 0, "the covering window is in the capture")

    def test_a_program_that_no_longer_paints_gives_an_error_and_no_capture(self):
        self.start_ready()
        os.kill(self.text.process.pid, signal.SIGSTOP)
        try:
            self.pick_the_text_window()
            self.assertTrue(wait_for(lambda: "nicht neu gezeichnet" in self.output(), timeout=20), self.output())
        finally:
            os.kill(self.text.process.pid, signal.SIGCONT)
        time.sleep(1)
        self.assertEqual(self.saved(), [])


class LoadingTheClipboard(ProgramCase):
    status_host = True

    def test_a_png_on_the_clipboard_opens_in_the_editor(self):
        # Colourful everywhere, so that the editor's frame around it is told apart.
        picture = harness.pattern_bytes(100, 100, CLIP_WIDTH, CLIP_HEIGHT)
        path = os.path.join(self.home, "Bild.png")
        with open(path, "wb") as f:
            f.write(harness.encode_png(CLIP_WIDTH, CLIP_HEIGHT, picture))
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
        shown = wait_for(lambda: (box := harness.colourful_box(editor)) and abs(box[2] - CLIP_WIDTH) <= 4
                         and abs(box[3] - CLIP_HEIGHT) <= 4 and box, timeout=20)
        self.assertTrue(shown, f"the editor does not show the picture\n{self.output()}")

        # What the editor holds is the clipboard's picture itself: its copy gives back every pixel.
        harness.xdotool("windowactivate", "--sync", editor)
        harness.key("ctrl+shift+c")
        copied = wait_for(lambda: "image/tiff" in harness.clipboard_targets() and harness.clipboard("image/png"),
                          timeout=15)
        self.assertTrue(copied, f"the editor copied nothing\n{self.output()}")
        width, height, pixels = harness.decode(copied)
        self.assertEqual((width, height), (CLIP_WIDTH, CLIP_HEIGHT))
        self.assertEqual(pixels, picture)
        self.assertIsNone(process.poll(), self.output())


    def test_an_owner_that_never_answers_gets_a_text_in_time_and_quitting_stays_quick(self):
        process = self.start_ready()
        owner = subprocess.Popen([sys.executable, "-c", STALLED_OWNER], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (owner.kill(), owner.wait()))
        self.assertEqual(line_of(owner, 10), "ready", "the stalled owner did not start")
        self.assertTrue(wait_for(lambda: self.host.click("Bild aus Zwischenablage") is not None, timeout=30),
                        f"no status-bar menu: {self.host.items}\n{self.output()}")
        self.assertEqual(line_of(owner, 10), "asked", f"the program never asked for the image\n{self.output(process)}")
        asked = time.monotonic()
        # The owner's silence ends in the program's own text, within its limit.
        text = "Die Zwischenablage hat in 5 s nicht geantwortet"
        self.assertTrue(wait_for(lambda: text in self.output(process), timeout=10), self.output(process))
        self.assertLess(time.monotonic() - asked, 7)
        self.assertIsNone(process.poll(), self.output(process))

        # Asked again and quit while it waits: the quit does not wait for the owner.
        self.assertIsNotNone(self.host.click("Bild aus Zwischenablage"))
        self.assertEqual(line_of(owner, 10), "asked", f"the program did not ask again\n{self.output(process)}")
        self.assertIsNotNone(self.host.click("Dornak beenden"))
        quitting = time.monotonic()
        self.assertEqual(self.quit_ended(process), 0, self.output(process))
        self.assertLess(time.monotonic() - quitting, 2, self.output(process))


class Recognising(ProgramCase):
    def test_text_recognition_of_a_german_line_lands_on_the_clipboard(self):
        line = "Grüße aus Köln: Straße 12, Übermaß"
        text = TextWindow(line, size=26)
        self.closers.append(text.close)
        self.start_ready()
        harness.clear_clipboard()
        self.hot_key("ctrl+alt+o", "Auswahl")
        time.sleep(0.5)
        x, y, width, height = text.geometry
        harness.drag(x + 10, y + 20, x + width - 10, y + height - 20)
        got = wait_for(lambda: harness.clipboard("UTF8_STRING").decode().strip(), timeout=30)
        self.assertEqual(got, line, self.output())


def film_info(path):
    """ffprobe's view of a film: (video stream, container)."""
    out = harness.run("ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path)
    assert out.returncode == 0, f"ffprobe cannot read {path}: {out.stderr}"
    info = json.loads(out.stdout)
    video = [s for s in info["streams"] if s["codec_type"] == "video"]
    assert len(video) == 1, f"{path}: {len(video)} video streams"
    return video[0], info["format"]


def film_frame(path, second, width, height):
    """(width, height, RGB bytes) of the film's frame at that second."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(second), "-i", path, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60)
    assert len(out.stdout) == width * height * 3, out.stderr.decode(errors="replace")
    return width, height, out.stdout


def decodes_cleanly(path):
    """Whether the film decodes without an error and its frames' times rise, in its own time base.
    Decoding keeps that time base (-enc_time_base -1): ffmpeg's default rounds each frame to a
    frame rate it guesses, and a film whose rate was lowered as it ran has frames that share a slot
    of the guessed rate though they lie apart in the film."""
    out = harness.run("ffmpeg", "-v", "error", "-i", path, "-enc_time_base", "-1", "-f", "null", "-", timeout=120)
    problems = out.stderr.strip()
    packets = harness.run("ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts,dts",
                          "-of", "csv=p=0", path)
    times = [tuple(int(t) for t in line.split(",")) for line in packets.stdout.split()]
    if len({pts for pts, _ in times}) != len(times):
        problems += "\ntwo frames share a time"
    if any(later[1] <= earlier[1] for earlier, later in zip(times, times[1:])):
        problems += "\nthe decoding times do not rise"
    return out.returncode == 0 and packets.returncode == 0 and not problems.strip(), problems


class Recording(ProgramCase):
    status_host = True
    # The desktop behind everything, and the frame's dashed line.
    BACKGROUND = (48, 96, 192)
    FRAME = (228, 229, 233)

    def setUp(self):
        super().setUp()
        harness.run("xsetroot", "-solid", "#{:02x}{:02x}{:02x}".format(*self.BACKGROUND))
        self.closers.append(lambda: harness.run("xsetroot", "-def"))

    def menu_has(self, label):
        return label in [t for _, t in self.host.menu()]

    def start_recording(self, prepare, prepared=None):
        """Prepares a recording, starts it from the status-bar menu and waits until it runs;
        `prepared` looks at the screen before the start."""
        self.start_ready()
        harness.xdotool("mousemove", str(harness.screen_size()[0] - 1), "5")
        self.assertTrue(wait_for(lambda: self.menu_has("Bildschirmaufnahme (Vollbild)")),
                        f"no status-bar menu: {self.host.items}\n{self.output()}")
        prepare()
        # Prepared: the menu offers the start; started: the stop, once the engine runs.
        self.assertTrue(wait_for(lambda: self.menu_has("Bildschirmaufnahme starten"), timeout=30),
                        f"the recording was not prepared: {self.host.menu()}\n{self.output()}")
        if prepared:
            prepared()
        self.assertTrue(wait_for(lambda: self.host.click("Bildschirmaufnahme starten"), timeout=30),
                        f"the recording was not prepared: {self.host.menu()}\n{self.output()}")
        self.assertTrue(wait_for(lambda: self.menu_has("Bildschirmaufnahme beenden"), timeout=30),
                        f"the recording did not start: {self.host.menu()}\n{self.output()}")
        return time.monotonic()

    def stop_recording(self):
        self.host.click("Bildschirmaufnahme beenden")
        films = wait_for(lambda: (found := self.saved(".mp4")) and marked(found[0]) and found, timeout=45)
        self.assertTrue(films, f"no finished, marked film: {self.saved('.mp4')}\n{self.output()}")
        self.assertEqual(len(films), 1, films)
        self.assertTrue(wait_for(lambda: self.menu_has("Bildschirmaufnahme (Vollbild)")))
        return films[0]

    def edges(self, width, height, depth=3):
        """Points just inside each edge of a picture, a few along every side."""
        points = []
        for i in range(1, 10):
            x, y = width * i // 10, height * i // 10
            for d in range(depth):
                points += [(x, d), (x, height - 1 - d), (d, y), (width - 1 - d, y)]
        return points

    def test_a_full_screen_recording_from_the_status_bar_menu_is_an_h264_film_of_the_screen(self):
        width, height = harness.screen_size()

        def sides_framed():
            # The dashed line's pixels within 4 pixels of each edge of the screen.
            screen = harness.grab()
            strips = {"top": [(x, d) for x in range(width) for d in range(4)],
                      "bottom": [(x, height - 1 - d) for x in range(width) for d in range(4)],
                      "left": [(d, y) for y in range(height) for d in range(4)],
                      "right": [(width - 1 - d, y) for y in range(height) for d in range(4)]}
            return {side for side, points in strips.items()
                    if any(near(harness.pixel(screen, *p), self.FRAME, 40) for p in points)}

        def framed_along_the_edges():
            # Until it starts, the frame runs just inside the display's edge, where the film will be.
            every = {"left", "right", "top", "bottom"}
            self.assertTrue(wait_for(lambda: sides_framed() == every, timeout=20, step=0.5),
                            f"no frame along every edge of the display: {sides_framed()}")
        started = self.start_recording(lambda: self.host.click("Bildschirmaufnahme (Vollbild)"),
                                       framed_along_the_edges)
        time.sleep(3)
        film = self.stop_recording()
        length = time.monotonic() - started
        video, container = film_info(film)
        width, height = harness.screen_size()
        self.assertEqual((video["codec_name"], video["width"], video["height"]), ("h264", width, height))
        self.assertGreater(float(container["duration"]), 1.5, container)
        self.assertLess(float(container["duration"]), length + 1.5, container)
        ok, errors = decodes_cleanly(film)
        self.assertTrue(ok, errors)
        # Once it runs, nothing of the frame lies over the area: none in the film.
        frame = film_frame(film, float(container["duration"]) / 2, width, height)
        framed = [p for p in self.edges(width, height) if near(harness.pixel(frame, *p), self.FRAME, 40)]
        self.assertEqual(framed, [], "the frame shows at the film's edges")

    def test_an_odd_sized_area_is_filmed_at_the_even_size_without_its_frame(self):
        left, top, right, bottom = 400, 300, 1041, 661  # 641 × 361

        def choose():
            self.hot_key("ctrl+alt+r", "Auswahl")
            time.sleep(0.5)
            harness.drag(left, top, right, bottom)
        self.start_recording(choose)
        time.sleep(2)
        film = self.stop_recording()
        video, container = film_info(film)
        width, height = video["width"], video["height"]
        self.assertEqual((video["codec_name"], width, height), ("h264", 642, 362), video)
        frame = film_frame(film, float(container["duration"]) / 2, width, height)
        points = self.edges(width, height)
        framed = [p for p in points if near(harness.pixel(frame, *p), self.FRAME, 40)]
        self.assertEqual(framed, [], "the frame shows inside the recorded area")
        # The area's own pixels up to its last column and row: the desktop, nothing of the frame's ring.
        covered = [p for p in points if not near(harness.pixel(frame, *p), self.BACKGROUND, 40)]
        self.assertEqual(covered, [], "the film does not show the desktop at the area's edges")

    def test_quitting_during_a_recording_finishes_a_playable_film(self):
        process = self.processes
        self.start_recording(lambda: self.host.click("Bildschirmaufnahme (Vollbild)"))
        time.sleep(2)
        # The session ends the program as the quit item does.
        process[-1].terminate()
        self.assertEqual(self.quit_ended(process[-1], timeout=45), 0, self.output())
        # The film is finished on the way out, before the last line; the windows go with the program.
        output = self.output()
        self.assertTrue(output.rstrip().endswith("Dornak beendet"), output[-800:])
        self.assertNotIn("ließ sich nicht schließen", output)
        films = self.saved(".mp4")
        self.assertEqual(len(films), 1, films)
        video, container = film_info(films[0])
        self.assertEqual(video["codec_name"], "h264")
        self.assertGreater(float(container["duration"]), 0.5, container)
        ok, errors = decodes_cleanly(films[0])
        self.assertTrue(ok, errors)
        self.assertTrue(marked(films[0]), "the film finished at the quit is not marked")


    def test_a_recording_into_a_full_file_system_ends_at_its_first_failure(self):
        # The save folder on a file system of 24 KiB, the screen full of noise: the film's first
        # fragment does not fit.
        os.makedirs(self.captures)
        self.assertEqual(harness.run("mount", "-t", "tmpfs", "-o", "size=24k", "tmpfs", self.captures).returncode, 0)
        self.closers.append(lambda: harness.run("umount", "-l", self.captures))
        width, height = harness.screen_size()
        noise = subprocess.Popen([sys.executable, "-c", NOISE_WINDOW, str(width), str(height)], stdout=subprocess.PIPE,
                                 text=True)
        self.closers.append(lambda: (noise.kill(), noise.wait()))
        self.assertEqual(line_of(noise, 20), "ready", "the noise window did not come up")

        started = self.start_recording(lambda: self.host.click("Bildschirmaufnahme (Vollbild)"))
        # Ended by itself at the failure, with the menu back where it was, and nothing left.
        self.assertTrue(wait_for(lambda: self.menu_has("Bildschirmaufnahme (Vollbild)"), timeout=20),
                        f"the recording ran on: {self.host.menu()}\n{self.output()}")
        self.assertLess(time.monotonic() - started, 8)
        self.assertIn("No space left on device. Es wurde nichts gesichert.", self.output())
        self.assertEqual(self.saved(".mp4"), [])
        self.assertIsNone(self.processes[-1].poll(), self.output())

    def test_losing_the_display_during_a_recording_finishes_a_playable_film(self):
        # A display of the program's own, whose X server goes away during the recording.
        server, display = own_display(1024, 768)
        self.closers.append(lambda: (server.kill(), server.wait()))
        session_display = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = display
        self.closers.append(lambda: os.environ.__setitem__("DISPLAY", session_display))

        self.start_recording(lambda: self.host.click("Bildschirmaufnahme (Vollbild)"))
        time.sleep(2.5)
        server.kill()
        process = self.processes[-1]
        self.assertEqual(self.quit_ended(process, timeout=45), 1, self.output())
        self.assertIn("Verbindung zur Anzeige verloren", self.output())
        films = self.saved(".mp4")
        self.assertEqual(len(films), 1, films)
        video, container = film_info(films[0])
        self.assertEqual((video["codec_name"], video["width"], video["height"]), ("h264", 1024, 768))
        self.assertGreater(float(container["duration"]), 1.5, container)
        ok, errors = decodes_cleanly(films[0])
        self.assertTrue(ok, errors)
        self.assertTrue(marked(films[0]), "the film finished without its display is not marked")


class Idling(ProgramCase):
    def test_with_no_window_open_the_program_uses_no_cpu_over_a_minute(self):
        process = self.start_ready()
        # Past the start's own work and the first update check, 20 s after the start.
        time.sleep(25)
        self.assertEqual(self.windows(process), [])
        tree = harness.process_tree(process.pid)
        before = harness.cpu_seconds(tree)
        time.sleep(60)
        used = harness.cpu_seconds(tree) - before
        print(f"\nidle: {used:.2f} s of CPU in 60 s over {len(tree)} processes", flush=True)
        # Timers (the web engine's memory watch among them) wake it now and then; a loop that
        # polls would use a good part of a second or more.
        self.assertLess(used, 0.5, "the idle program keeps the processor busy")
        self.assertEqual(harness.process_tree(process.pid), tree)


class Quitting(ProgramCase):
    status_host = True

    def test_the_status_bar_menu_opens_the_settings_and_quits(self):
        process = self.start_ready()
        self.assertTrue(wait_for(lambda: "Dornak beenden" in [label for _, label in self.host.menu()]),
                        f"no status-bar menu: {self.host.items}\n{self.output()}")
        self.assertIsNotNone(self.host.click("Einstellungen …"))
        settings = self.window("Einstellungen")
        self.assertTrue(wait_for(lambda: harness.painted(settings), timeout=20), "the settings window stays empty")
        time.sleep(0.5)
        self.keep_screenshot("settings.png", settings)
        with open(self.settings_path, "rb") as f:
            before = f.read()
        self.assertIsNotNone(self.host.click("Dornak beenden"))
        self.assertEqual(self.quit_ended(process), 0, self.output())
        with open(self.settings_path, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_the_editor_menu_bar_quits(self):
        image = os.path.join(self.home, "Bild.png")
        harness.screenshot(image)
        process = self.start_ready(image)
        editor = self.window("Dornak")
        harness.xdotool("windowactivate", "--sync", editor)
        x, y, _, _ = harness.geometry(editor)
        # The menu bar's first menu, then its last entry.
        harness.xdotool("mousemove", str(x + 30), str(y + 12), "click", "1")
        time.sleep(0.8)
        harness.key("Up")
        time.sleep(0.3)
        harness.key("Return")
        self.assertEqual(self.quit_ended(process), 0, self.output())


if __name__ == "__main__":
    harness.main()
