#!/usr/bin/python3
"""The built program's settings window on a desktop: from the welcome of a first start to the
settings, where the recorder of "Editor zeigen" on the tab "Tastenkürzel" takes a new combination
from xdotool; settings.json holds it, and once the settings are closed the same keys, pressed over
the desktop, bring up the editor. Combinations with the Windows key (Super) are stored as pressed.
A change that the full disk refuses is said in the window, and its control shows the stored value
again.

Points are in the windows' own coordinates, laid out by the style sheet: the welcome (520 × 500)
and the settings (820 × 580, a column of tabs 34 px apart, the hot-key rows 47 px apart).

    settings_desktop_tests.py PATH_TO_DORNAK
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Program, activate, geometry, pixel, viewable, wait_for, xdotool  # noqa: E402
from harness import KeepsArtefacts  # noqa: E402

PROGRAM = None

WELCOME_ICON = (260, 68)  # the white lens of the logo
WELCOME_SETTINGS = (145, 419)  # the button "Einstellungen"
GENERAL_TAB = (15, 30)  # left inside the tabs "Allgemein" and "Tastenkürzel"
HOTKEYS_TAB = (15, 64)
SHOW_APP_RECORDER = (533, 463)  # the ninth row's recorder, "Editor zeigen"
RECORD_FULLSCREEN_RECORDER = (533, 416)  # the eighth row's, "Bildschirmaufnahme (Vollbild)"
RECORDER_LEFT_EDGE = range(456, 462)  # its border, white while it records

FORMAT_PNG = (466, 134)  # the radio buttons of "Format" on the first tab
FORMAT_AUTO = (534, 134)
PROBLEMS = (232, 425, 556, 60)  # x, y, width, height: below the last row, where a failure is said

SELECTED_TAB = (35, 37, 42)
KEYS = "ctrl+alt+shift+d"
RECORDED = "Control+Alt+Shift+KeyD"


def at(window, point):
    """The colour of a point of the window."""
    box = geometry(window)
    return pixel(box[0] + point[0], box[1] + point[1]) if box else None


def near(color, expected, tolerance=4):
    return color is not None and all(abs(a - b) <= tolerance for a, b in zip(color, expected))


def bright(color):
    return color is not None and min(color) >= 200


def checked(window, radio):
    """A checked radio button is white around its dot; an unchecked one is dark all over."""
    return bright(at(window, (radio[0] - 6, radio[1])))


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def crop(window, box):
    """The import option that cuts a part (x, y, width, height) of the window out of the screen."""
    x, y = geometry(window)[:2]
    return f"{box[2]}x{box[3]}+{x + box[0]}+{y + box[1]}"


def red_in(window, box):
    pixels = subprocess.run(["import", "-window", "root", "-crop", crop(window, box), "-depth", "8", "rgb:-"],
                            capture_output=True, timeout=30).stdout
    return any(r >= 200 and g < 140 and b < 140 for r, g, b in zip(pixels[0::3], pixels[1::3], pixels[2::3]))


def text_in(window, box):
    """What tesseract reads in a part of the window, dark on light and enlarged as it reads best."""
    picture = subprocess.run(["import", "-window", "root", "-crop", crop(window, box), "-colorspace", "Gray", "-negate",
                              "-resize", "300%", "png:-"], capture_output=True, timeout=30).stdout
    return subprocess.run(["tesseract", "-", "-", "-l", "deu", "--psm", "6"], input=picture, capture_output=True,
                          timeout=60).stdout.decode(errors="replace")


class Settings(KeepsArtefacts, unittest.TestCase):
    def setUp(self):
        self.program = Program(PROGRAM)  # a first start: no settings yet

    def tearDown(self):
        self.program.stop()

    def artefact_home(self):
        return self.program.home

    def click_until(self, window, point, what, done, attempts=4, timeout=8.0):
        """Clicks the point until `done` holds. The window has the focus first; a click that
        reaches the window only as its activation, or before the page is ready for it, is
        repeated. Only for clicks whose repetition does no harm once `done` has been seen."""
        for _ in range(attempts):
            activate(window)
            xdotool("mousemove", "--window", window, *point)
            xdotool("click", 1)
            try:
                return wait_for(what, done, timeout=timeout)
            except AssertionError:
                pass
        raise AssertionError(f"{what}: not after {attempts} clicks\n{self.program.output()}")

    def open_settings(self):
        """The settings window from the welcome of the first start, drawn on its first tab."""
        program = self.program
        welcome = program.window("Willkommen bei Dornak")
        wait_for("the welcome page drawn", lambda: bright(at(welcome, WELCOME_ICON)))
        settings = self.click_until(welcome, WELCOME_SETTINGS, "the settings window",
                                    lambda: (program.windows("Einstellungen") or [None])[0])
        wait_for("the settings page drawn on its first tab", lambda: near(at(settings, GENERAL_TAB), SELECTED_TAB))
        return settings

    def hotkeys_tab(self):
        """From the welcome to the settings' tab "Tastenkürzel"; the settings window."""
        settings = self.open_settings()
        self.click_until(settings, HOTKEYS_TAB, "the tab Tastenkürzel",
                         lambda: near(at(settings, HOTKEYS_TAB), SELECTED_TAB))
        return settings

    def record(self, settings, recorder, key, stored, keys):
        """Clicks a recorder, presses `keys` and waits until settings.json holds `stored` for `key`."""
        recording = lambda: any(bright(at(settings, (x, recorder[1]))) for x in RECORDER_LEFT_EDGE)  # noqa: E731
        self.assertFalse(recording())
        # A second click would end the recording: the first is given long enough to show.
        self.click_until(settings, recorder, "the recorder recording", recording, timeout=15)
        xdotool("key", keys)
        wait_for(f"{stored} in settings.json", lambda: self.program.settings()["hotkeys"].get(key) == stored,
                 timeout=15)
        wait_for("the recorder done", lambda: not recording(), timeout=10)

    def test_a_shortcut_recorded_in_the_settings_is_saved_and_then_fires_as_a_hot_key(self):
        program = self.program
        settings = self.hotkeys_tab()
        self.assertEqual(program.settings()["hotkeys"].get("showApp"), None)
        self.record(settings, SHOW_APP_RECORDER, "showApp", RECORDED, KEYS)

        # Closing hides the settings; from then on the keys are the program's hot key.
        activate(settings)
        xdotool("key", "alt+F4")
        wait_for("the settings window hidden", lambda: not viewable(settings), timeout=15)
        self.assertEqual(program.windows("Dornak"), [])
        xdotool("key", KEYS)
        program.window("Dornak")
        self.assertTrue(program.running(), program.output())

    def test_combinations_with_the_windows_key_are_stored_as_pressed(self):
        # WebKitGTK hands the page the Windows key as a key of its own, without a modifier flag on
        # the keys pressed while it is held.
        program = self.program
        settings = self.hotkeys_tab()
        self.record(settings, SHOW_APP_RECORDER, "showApp", "Shift+Super+KeyS", "super+shift+s")
        self.record(settings, RECORD_FULLSCREEN_RECORDER, "recordFullscreen", "Super+F5", "super+F5")
        activate(settings)
        xdotool("key", "alt+F4")
        wait_for("the settings window hidden", lambda: not viewable(settings), timeout=15)
        # Shift+S alone is a capital S for other programs, not the program's hot key.
        xdotool("key", "shift+s")
        time.sleep(1.5)
        self.assertEqual(program.windows("Dornak"), [])
        xdotool("key", "super+shift+s")
        program.window("Dornak")
        self.assertTrue(program.running(), program.output())

    def test_a_save_the_disk_refuses_shows_why_and_the_control_goes_back(self):
        program = self.program
        settings = self.open_settings()
        self.assertEqual(program.settings()["saveFormat"], "auto")
        self.assertTrue(checked(settings, FORMAT_AUTO))

        # The settings folder on a file system that is full already.
        folder = os.path.dirname(program.settings_path)
        self.assertEqual(run("mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder).returncode, 0)
        try:
            run("dd", "if=/dev/zero", f"of={folder}/filler", "bs=4k")
            self.click_until(settings, FORMAT_PNG, "the failure shown", lambda: red_in(settings, PROBLEMS))
            # The radio buttons show what is stored once more.
            wait_for("the stored format checked again",
                     lambda: checked(settings, FORMAT_AUTO) and not checked(settings, FORMAT_PNG), timeout=10)
            read = text_in(settings, PROBLEMS)
            self.assertIn("Einstellungen nicht gespeichert", read)
            self.assertNotIn("Kürzel", read)
        finally:
            run("umount", "-l", folder)
        self.assertEqual(program.settings()["saveFormat"], "auto")
        self.assertTrue(program.running(), program.output())


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
