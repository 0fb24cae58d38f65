#!/usr/bin/python3
"""The built program's editor on a desktop, used by mouse and keys: a click on "Sichern" saves once,
and the Return and Space pressed after it do not press the button again; "Sichern unter …" opens in
the save folder, not in the program's working folder; on a German keyboard, where = is Shift+0,
zoom-in answers Ctrl and + (the key the menu shows) as well as Ctrl and =; one notch of the wheel
with Ctrl held zooms one step.

    editor_desktop_tests.py PATH_TO_DORNAK PATTERN_WINDOW
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import ProgramCase, wait_for  # noqa: E402

WIDTH, HEIGHT = 320, 200


def toolbar_middle(window):
    """The row in the middle of the editor's toolbar, in the window: 24 pixels above the toolbar's
    bottom line, the first row below the menu bar that is one dark grey from edge to edge."""
    width, height, data = harness.grab(window)
    for y in range(height):
        row = [harness.pixel((width, height, data), x, y) for x in range(8, width - 8, 5)]
        if all(abs(c[0] - 0x23) <= 3 and abs(c[1] - 0x25) <= 3 and abs(c[2] - 0x2a) <= 3 for c in row):
            return (width, height, data), y - 24
    return None


def save_button(window):
    """Where to click "Sichern": just left of "Kopieren", the toolbar's last button, whose bright
    outline and text end the toolbar's middle row; "Sichern" ends 4 pixels before it."""
    found = toolbar_middle(window)
    if found is None:
        return None
    picture, y = found
    width = picture[0]
    bright = [x for x in range(width) if min(harness.pixel(picture, x, y)) > 200]
    if not bright:
        return None
    # The button's outline, text and key cap lie closer together than the gap before it: "Sichern"
    # and the icons are grey, the next bright text is the crumb at the far left.
    left = bright[-1]
    for x in reversed(bright):
        if left - x > 60:
            break
        left = x
    ox, oy = harness.geometry(window)[:2]
    return ox + left - 10, oy + y


class EditorCase(ProgramCase):
    settings = {"welcomeShown": True, "permissionEpoch": 1, "saveFormat": "png"}

    def open_editor(self):
        path = os.path.join(self.home, "Bild.png")
        with open(path, "wb") as f:
            f.write(harness.encode_png(WIDTH, HEIGHT, harness.pattern_bytes(0, 0, WIDTH, HEIGHT)))
        self.start_ready(path)
        editor = self.window("Dornak")
        shown = wait_for(lambda: (box := harness.colourful_box(editor)) and abs(box[2] - WIDTH) <= 4 and box,
                         timeout=30)
        self.assertTrue(shown, "the editor does not show the picture\n" + self.output())
        harness.xdotool("windowactivate", "--sync", editor)
        return editor


class Saving(EditorCase):
    def test_a_click_on_sichern_saves_once_and_leaves_return_and_space_to_the_editor(self):
        editor = self.open_editor()
        where = wait_for(lambda: save_button(editor), timeout=10)
        self.assertTrue(where, "no toolbar in the editor")
        harness.xdotool("mousemove", str(where[0]), str(where[1]), "sleep", "0.2", "mousedown", "1", "sleep", "0.1", "mouseup", "1")
        self.assertTrue(wait_for(lambda: len(self.saved()) == 1, timeout=15), "the click saved nothing\n" + self.output())
        # Return crops to the selection (there is none) and Space means nothing to the editor.
        harness.key("Return")
        time.sleep(0.3)
        harness.key("space")
        time.sleep(3)
        self.keep_screenshot("editor-after-save.png", editor)
        self.assertEqual(len(self.saved()), 1, self.saved())

    def test_sichern_unter_opens_in_the_save_folder(self):
        os.makedirs(self.captures)
        self.open_editor()
        harness.key("ctrl+shift+s")
        dialog = self.window("Sichern unter")
        time.sleep(1)
        # The dialog proposes the name; Return saves it in the folder the dialog opened in.
        harness.xdotool("windowactivate", "--sync", dialog)
        harness.key("Return")
        self.gone("Sichern unter")
        self.assertTrue(wait_for(lambda: self.saved() == [os.path.join(self.captures, "Dornak.png")], timeout=15),
                        f"not saved in the save folder: {self.saved()}\n{self.output()}")


def shown_width(editor):
    """How wide the editor shows the picture, in screen pixels (0 when it shows none)."""
    box = harness.colourful_box(editor)
    return box[2] if box else 0


class Wheel(EditorCase):
    def test_one_notch_with_ctrl_zooms_one_step(self):
        editor = self.open_editor()
        x, y = harness.colourful_box(editor)[:2]
        ox = harness.geometry(editor)[0]
        for button, width in [("4", WIDTH * 1.2), ("5", WIDTH)]:
            harness.xdotool("mousemove", str(x + WIDTH // 2), str(y + HEIGHT // 2))
            harness.xdotool("keydown", "ctrl", "click", button, "keyup", "ctrl")
            # Off the picture, over the tool rail: the status bar's colour swatch is grey again.
            harness.xdotool("mousemove", str(ox + 20), str(y + HEIGHT // 2))
            grown = wait_for(lambda: abs(shown_width(editor) - width) <= 4, timeout=10)
            self.assertTrue(grown, f"button {button}: {shown_width(editor)} pixels wide, not {width:.0f}")


def keyboard_layout():
    """The X keyboard's layout and variant, as setxkbmap arguments."""
    query = dict(line.split(":", 1) for line in harness.run("setxkbmap", "-query").stdout.splitlines() if ":" in line)
    args = ["-layout", query.get("layout", "us").strip()]
    if query.get("variant", "").strip():
        args += ["-variant", query["variant"].strip()]
    return args


class GermanKeyboard(EditorCase):
    def setUp(self):
        super().setUp()
        before = keyboard_layout()
        self.assertEqual(harness.run("setxkbmap", "de").returncode, 0, "no German keyboard layout")
        self.closers.append(lambda: harness.run("setxkbmap", *before))

    def test_zoom_in_answers_ctrl_plus_and_ctrl_equal(self):
        editor = self.open_editor()
        # 100 %, then one zoom step of 1.25 for each key: Ctrl and the plus key, then Ctrl and
        # Shift+0, which types = there.
        for keys, width in [("ctrl+plus", WIDTH * 1.25), ("ctrl+equal", WIDTH * 1.25 ** 2)]:
            harness.key(keys)
            grown = wait_for(lambda: abs(shown_width(editor) - width) <= 4, timeout=10)
            self.assertTrue(grown, f"{keys}: {shown_width(editor)} pixels wide, not {width:.0f}")


if __name__ == "__main__":
    harness.main()
