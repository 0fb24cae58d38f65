#!/usr/bin/env python3
"""End to end: a shortcut recorded in the settings window is saved in settings.json and then
starts its action as a global hot key.

A first start shows the welcome; its button "Einstellungen" opens the settings. On the tab
"Tastenkürzel" the recorder of "Editor zeigen" takes Ctrl+Alt+Shift+D from xdotool. The settings
window is closed (which hides it), and the same keys, pressed over the desktop, bring up the
editor. The welcome's and the settings' layouts are the style sheet's: rows 47 px apart."""
import argparse
import sys
import time

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from program import Program, click, wait_for, xdotool  # noqa: E402

# Points inside the settings window (820 × 580): the tab column's second button and the recorder
# of the ninth row of the tab "Tastenkürzel" (panel top 22 + title 42, rows of 46 + 1 px).
HOTKEYS_TAB = (100, 64)
SHOW_APP_RECORDER = (533, 64 + 8 * 47 + 23)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = Program(args.program)
    try:
        welcome = program.window("Willkommen bei Dornak")
        xdotool("windowactivate", "--sync", welcome, check=False)
        time.sleep(0.5)
        # The first of its buttons, from the keyboard: "Einstellungen".
        xdotool("key", "--window", welcome, "Tab")
        xdotool("key", "--window", welcome, "Return")
        settings = program.window("Einstellungen")
        program.gone("Willkommen bei Dornak")
        time.sleep(0.8)
        click(settings, *HOTKEYS_TAB)
        time.sleep(0.3)
        click(settings, *SHOW_APP_RECORDER)
        time.sleep(0.5)
        xdotool("key", "ctrl+alt+shift+d")
        saved = wait_for("the new shortcut in settings.json",
                         lambda: program.settings()["hotkeys"]["showApp"] == "Control+Alt+Shift+KeyD")
        assert saved
        print("ok   the recorder saved Control+Alt+Shift+KeyD")

        # Closing hides the settings; the hot key now shows the editor.
        xdotool("windowclose", settings, check=False)
        program.gone("Einstellungen")
        time.sleep(0.5)
        xdotool("key", "ctrl+alt+shift+d")
        program.window("Dornak")
        print("ok   the recorded hot key brought up the editor")
    except Exception as error:  # noqa: BLE001
        print("FAIL", error)
        print(program.output())
        return 1
    finally:
        program.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
