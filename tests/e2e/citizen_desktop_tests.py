#!/usr/bin/python3
"""The built program among the other programs of an X11 desktop, judged from outside: a panel
that starts after it gets its status-bar item, "Dornak ausblenden" puts every window away, the
floating windows stay out of the task bar and leave the focus alone, and the transparent windows
show what their page shows now, with and without a compositor (picom).

    citizen_desktop_tests.py PATH_TO_DORNAK PATH_TO_PATTERN_WINDOW
"""
import os
import subprocess
import sys
import time

import harness
from harness import PatternWindow, ProgramCase, StatusHost, wait_for

def near(colour, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def net_wm(window, name):
    """An EWMH property of a window as xprop prints it ("" when it is not set)."""
    out = harness.run("xprop", "-id", str(window), name).stdout
    return out.split("=", 1)[1].strip() if "=" in out else ""


def traces(window):
    """Columns inside the recording bar's pill that show neither its plain background nor its own
    content: where the page no longer draws anything, but pixels of what it drew before are left
    (the bar's own pixels, as the window holds them, whatever lies below)."""
    width, height, data = harness.grab(window)
    rows, columns = range(8, height - 8), range(20, width - 20)
    at = lambda x, y: data[(y * width + x) * 3:(y * width + x) * 3 + 3]  # noqa: E731
    counts = {}
    for x in columns:
        for y in rows:
            counts[at(x, y)] = counts.get(at(x, y), 0) + 1
    background = max(counts, key=counts.get)
    # Text, a border or the dot, and the smoothed edges beside them: the page draws there.
    drawn = {x for x in columns if any(max(at(x, y)) > max(background) + 60 for y in rows)}
    drawn |= {x + d for x in drawn for d in (-2, -1, 1, 2)}
    return [x for x in columns if x not in drawn
            and any(abs(a - b) > 6 for y in rows for a, b in zip(at(x, y), background))]


def composited():
    out = harness.run(sys.executable, "-c", "import gi; gi.require_version('Gdk', '3.0'); "
                      "from gi.repository import Gdk; print(Gdk.Screen.get_default().is_composited())")
    return out.stdout.strip() == "True"


class Panel(ProgramCase):
    def test_a_panel_that_starts_after_the_program_gets_the_item_and_quits_it(self):
        started = time.monotonic()
        process = self.start_ready()
        self.assertIn("Kein Infobereich", self.output())
        # A second start without files has nothing to hand over, and says so by saying nothing.
        second = self.start()
        self.assertEqual(self.quit_ended(second), 0, self.output(second))
        self.assertNotIn("Dateien", self.output(second))

        time.sleep(max(0.0, started + 5 - time.monotonic()))
        host = StatusHost(self.bus_address)
        self.closers.append(host.close)
        self.assertTrue(wait_for(lambda: "Dornak beenden" in [label for _, label in host.menu()], timeout=20),
                        f"no item for the late panel: {host.items}\n{self.output(process)}")
        self.assertIsNotNone(host.click("Dornak beenden"))
        self.assertEqual(self.quit_ended(process), 0, self.output(process))


class Hiding(ProgramCase):
    status_host = True

    def test_hide_puts_every_window_away_and_the_status_menu_brings_them_back(self):
        image = os.path.join(self.home, "Bild.png")
        harness.screenshot(image)
        process = self.start_ready(image)
        editor = self.window("Dornak")
        self.assertTrue(wait_for(lambda: self.host.click("Einstellungen …"), timeout=20), self.output())
        self.window("Einstellungen")
        # The menu bar's first menu in the editor, then its entry "Dornak ausblenden" (the fourth).
        harness.xdotool("windowactivate", "--sync", editor)
        x, y, _, _ = harness.geometry(editor)
        shown = len(harness.window_ids(process.pid))
        harness.xdotool("mousemove", str(x + 30), str(y + 12), "click", "1")
        # The menu's own window is shown once it holds the keyboard.
        self.assertTrue(wait_for(lambda: len(harness.window_ids(process.pid)) > shown, timeout=10),
                        "the menu did not open")
        harness.key("Down", "Down", "Down", "Down", "Return")
        self.assertTrue(wait_for(lambda: not harness.window_ids(process.pid), timeout=10),
                        f"still shown: {self.windows(process)}")
        time.sleep(1)
        self.assertEqual(self.windows(process), [])

        # Brought to the front again, the program comes back with what was put away.
        self.assertIsNotNone(self.host.click("Editor zeigen"))
        self.assertTrue(wait_for(lambda: self.windows(process) == ["Dornak", "Einstellungen"], timeout=15),
                        self.windows(process))
        self.assertIsNone(process.poll(), self.output())


class FloatingWindows(ProgramCase):
    """The thumbnail, the pin and the recording's frame and bar over a window of another program
    that shows a known pattern, without a compositor and (the second case) with picom."""
    status_host = True
    settings = {"welcomeShown": True, "permissionEpoch": 1, "areaOpens": "thumbnail"}

    def setUp(self):
        super().setUp()
        width, height = harness.screen_size()
        self.below = PatternWindow(0, 0, width, height)
        self.closers.append(self.below.close)

    def start_compositor(self):
        picom = subprocess.Popen(["picom", "--config", "/dev/null", "--backend", "xrender"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            picom.terminate()
            picom.wait(10)
            wait_for(lambda: not composited(), timeout=10)
        self.closers.append(stop)
        self.assertTrue(wait_for(composited, timeout=15), "picom did not start")

    def assert_floating(self, window, name):
        state = net_wm(window, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state, name)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state, name)
        self.assertNotIn("_NET_WM_WINDOW_TYPE_NORMAL", net_wm(window, "_NET_WM_WINDOW_TYPE"), name)

    def corners(self, window):
        """What the screen shows at the window's outermost corner pixels, and what the pattern
        below shows there."""
        x, y, width, height = harness.geometry(window)
        picture = harness.grab("root")
        points = [(x, y), (x + width - 1, y), (x, y + height - 1), (x + width - 1, y + height - 1)]
        return ([harness.pixel(picture, *p) for p in points], [tuple(self.below.region(*p, 1, 1)) for p in points])

    def translucent_pin(self, pin):
        """The pinned capture of (300, 200) to (700, 500) made translucent from its menu: every pixel
        the window holds is half its picture's, also where the menu stood."""
        x, y, width, height = harness.geometry(pin)
        self.assertEqual((width, height), (400, 300))
        points = [(40, 40), (360, 260), (250, 150), (230, 210)]  # the last two under the menu
        picture = lambda: harness.grab(pin)  # noqa: E731
        expected = [tuple(self.below.region(300 + px, 200 + py, 1, 1)) for px, py in points]
        self.assertTrue(wait_for(lambda: all(near(harness.pixel(p, *q), e, 24) for p in [picture()]
                                             for q, e in zip(points, expected)), timeout=15),
                        f"the pin does not show its picture: {[harness.pixel(picture(), *q) for q in points]}")
        # The menu at a right click; its fourth entry, below the three sizes and a line, clicked once
        # the menu stands over the picture there.
        entry = (240, 100 + 5 + 3 * 28 + 11 + 14)
        beneath = tuple(self.below.region(300 + entry[0], 200 + entry[1], 1, 1))
        harness.xdotool("mousemove", str(x + 200), str(y + 100), "sleep", "0.2", "click", "3")
        self.assertTrue(wait_for(lambda: not near(harness.pixel(picture(), *entry), beneath, 24), timeout=10),
                        "the pin's menu did not open")
        harness.xdotool("mousemove", str(x + entry[0]), str(y + entry[1]), "sleep", "0.2", "click", "1")
        half = [tuple(c // 2 for c in e) for e in expected]
        translucent = wait_for(lambda: all(near(harness.pixel(p, *q), h, 16) for p in [picture()]
                                           for q, h in zip(points, half)), timeout=10)
        self.assertTrue(translucent, f"not half the picture: {[harness.pixel(picture(), *q) for q in points]}, "
                                     f"expected {half}")

    def scenario(self):
        process = self.start_ready()
        below = harness.re.search(r"Window id: (0x[0-9a-f]+)", harness.run("xwininfo", "-name", "Muster").stdout)
        harness.xdotool("windowactivate", "--sync", str(int(below.group(1), 16)))
        focus_before = harness.xdotool("getwindowfocus").stdout.strip()

        # The thumbnail of an area capture: out of the task bar, without the focus, round corners
        # that show the window below.
        self.hot_key("ctrl+shift+2", "Auswahl")
        time.sleep(0.5)
        harness.drag(300, 200, 700, 500)
        thumbnail = self.window("Vorschau")
        self.assertTrue(wait_for(lambda: harness.painted(thumbnail), timeout=15), "the thumbnail stays empty")
        time.sleep(0.5)
        self.assert_floating(thumbnail, "thumbnail")
        self.assertEqual(harness.xdotool("getwindowfocus").stdout.strip(), focus_before,
                         "the thumbnail took the focus")
        clear = wait_for(lambda: all(near(a, b, 24) for a, b in zip(*self.corners(thumbnail))), timeout=5)
        self.assertTrue(clear, "corners %s, below %s" % self.corners(thumbnail))

        # Opened in the editor and pinned.
        x, y, width, height = harness.geometry(thumbnail)
        harness.xdotool("mousemove", str(x + width // 2), str(y + (height - 40) // 2), "click", "1")
        editor = self.window("Dornak")
        # Pinned once the editor has the focus and its page the picture (a second Ctrl+P finds the
        # pin there already and does nothing).
        for _ in range(3):
            harness.xdotool("windowactivate", "--sync", editor)
            wait_for(lambda: harness.xdotool("getwindowfocus").stdout.strip() == str(editor), timeout=5)
            time.sleep(1)
            harness.key("ctrl+p")
            if wait_for(lambda: harness.window_ids(process.pid, "^Pin$"), timeout=8):
                break
        pin = self.window("Pin")
        self.assert_floating(pin, "pin")
        self.translucent_pin(pin)

        # A recording of an area: its frame and bar, and the bar once it runs shows nothing of
        # "Start", "Bereit" and the cancel button any more.
        self.hot_key("ctrl+alt+r", "Auswahl")
        time.sleep(0.5)
        harness.drag(400, 300, 1000, 700)
        frame = self.window("Aufnahmebereich")
        bar = self.window("Bildschirmaufnahme")
        self.assert_floating(frame, "recording frame")
        self.assert_floating(bar, "recording bar")
        self.assertTrue(wait_for(lambda: max(harness.grab(bar)[2]) > 200, timeout=15), "the bar stays empty")
        self.assertTrue(wait_for(lambda: self.host.click("Bildschirmaufnahme starten"), timeout=20), self.output())
        self.assertTrue(wait_for(lambda: "Bildschirmaufnahme beenden" in [t for _, t in self.host.menu()],
                                 timeout=30), self.output())
        time.sleep(1.5)
        self.keep_screenshot(f"recording-bar-{self._testMethodName}.png", bar)
        self.assertEqual(traces(bar), [], "the running bar shows traces of the prepared one")
        self.host.click("Bildschirmaufnahme beenden")
        self.assertTrue(wait_for(lambda: self.saved(".mp4"), timeout=45), self.output())
        self.assertTrue(wait_for(lambda: bar not in harness.window_ids(process.pid), timeout=15), "the bar stays")
        self.assertIsNone(process.poll(), self.output())

    def test_without_a_compositor(self):
        self.assertFalse(composited())
        self.scenario()

    def test_with_a_compositor(self):
        self.start_compositor()
        self.scenario()


if __name__ == "__main__":
    harness.main()
