"""Checks of the scenarios' own harness, on the desktop it runs on: a look-up of the program's
windows must see the program's windows only, whatever other programs show.

Runs under Debian's own python3 (the text windows need PyGObject)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TextWindow, window_ids  # noqa: E402


class WindowLookUp(unittest.TestCase):
    def test_a_title_shown_by_another_process_is_not_the_programs_window(self):
        theirs = TextWindow("Ein anderes Programm", title="Dornak")
        ours = TextWindow("Das Programm", title="Einstellungen")
        try:
            self.assertEqual(window_ids(ours.process.pid, "^Dornak$"), [],
                             "another process's window with that title, or a window of ours by another title")
            self.assertEqual(window_ids(ours.process.pid, "^Einstellungen$"), [ours.window])
            self.assertEqual(window_ids(theirs.process.pid, "^Dornak$"), [theirs.window])
            self.assertEqual(sorted(window_ids(name="^(Dornak|Einstellungen)$")), sorted([ours.window, theirs.window]))
        finally:
            theirs.close()
            ours.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
