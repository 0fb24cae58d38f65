"""What the end-to-end scenarios share: the built program started with a fresh HOME and a session
bus of its own, the keyboard and pointer through xdotool, the clipboard through xclip, a panel's
status-notifier host that reads and clicks the status-bar menu over D-Bus, windows of other
programs that show a known pattern or a text, and the artefacts a failing scenario leaves behind
(a screenshot of the screen, the program's output, its whole home folder).

Runs under Debian's own python3 (the host needs PyGObject).
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# The buses are the tests' own; services they start (the accessibility bus among them) can outlive
# a test, so none of them may hold the test's output open, and no window of the tests' own asks
# for the accessibility bridge.
os.environ["NO_AT_BRIDGE"] = "1"
CONFIG_DIR = os.path.join(".config", "org.dornak.Dornak")


class Paths:
    """Set once by the suite's main: the program, the pattern window and the wallpaper setter."""
    program = None
    pattern_window = None
    wallpaper = None


def wait_for(condition, timeout=20.0, step=0.1):
    """The condition's first truthy value within the time, else its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def run(*command, **kwargs):
    return subprocess.run(list(command), capture_output=True, text=kwargs.pop("text", True), **kwargs)


def xdotool(*args):
    return run("xdotool", *args)


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


def screen_size():
    out = run("xdpyinfo").stdout
    width, height = re.search(r"dimensions:\s+(\d+)x(\d+)", out).groups()
    return int(width), int(height)


def window_ids(pid=None, name=".", visible=True):
    """Windows whose title matches `name` (and, given `pid`, of that process only). xdotool's
    search takes a window that meets any one of its criteria unless told --all."""
    args = ["search", "--all"]
    if visible:
        args.append("--onlyvisible")
    if pid is not None:
        args += ["--pid", str(pid)]
    return xdotool(*args, "--name", name).stdout.split()


def window_name(window):
    return xdotool("getwindowname", window).stdout.strip()


def geometry(window):
    """(x, y, width, height) of a window on the screen, without the window manager's frame."""
    out = run("xwininfo", "-id", str(window)).stdout
    fields = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"], fields["Height"])


def drag(x0, y0, x1, y1, steps=6):
    """A left-button drag with intermediate moves, as a hand makes it."""
    moves = []
    for i in range(1, steps + 1):
        moves += ["mousemove", str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps), "sleep", "0.03"]
    xdotool("mousemove", str(x0), str(y0), "sleep", "0.1", "mousedown", "1", *moves, "sleep", "0.1", "mouseup", "1")


def clipboard(target):
    out = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], capture_output=True, timeout=10)
    return out.stdout if out.returncode == 0 else b""


def clipboard_targets():
    return clipboard("TARGETS").decode(errors="replace").split()


def clear_clipboard():
    # A text owner replaces whatever owned the clipboard; xclip serves it in the background.
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


def screenshot(path, window="root"):
    """The whole screen, or one window, as a PNG."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", str(window), path], capture_output=True, timeout=30)
    return path


def decode(data):
    """(width, height, RGB bytes, three per pixel, rows top down) of an encoded picture."""
    width, height = png_size(data)
    out = subprocess.run(["convert", "-", "-depth", "8", "rgb:-"], input=data, capture_output=True, timeout=60)
    assert out.returncode == 0 and len(out.stdout) == width * height * 3, out.stderr
    return width, height, out.stdout


def grab(window="root"):
    """(width, height, RGB bytes) of what the screen, or one window, shows now."""
    width, height = screen_size() if window == "root" else geometry(window)[2:]
    out = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], capture_output=True,
                         timeout=60)
    assert len(out.stdout) == width * height * 3, out.stderr
    return width, height, out.stdout


# The editor's status bar at the window's bottom, whose swatch shows the colour under the pointer.
STATUS_BAR_HEIGHT = 32


def colourful_box(window):
    """The screen rectangle (x, y, width, height) around the colourful pixels a window shows (a
    capture in the editor's dark, grey and white frame, above its status bar), or None."""
    width, height, data = grab(window)
    xs, ys = [], []
    for y in range(height - STATUS_BAR_HEIGHT):
        row = data[y * width * 3:(y + 1) * width * 3]
        hits = [x for x in range(0, width, 2) if max(row[x * 3:x * 3 + 3]) - min(row[x * 3:x * 3 + 3]) > 90]
        if len(hits) > 3:
            ys.append(y)
            xs += (hits[0], hits[-1])
    if not ys:
        return None
    ox, oy = geometry(window)[:2]
    return ox + min(xs), oy + ys[0], max(xs) - min(xs) + 1, ys[-1] - ys[0] + 1


def framed_capture(window):
    """The colourful box when the editor has drawn its frame around it, or None: a window that has
    not drawn yet shows the screen beneath, which is colourful up to its edges."""
    box = colourful_box(window)
    if box is None:
        return None
    x, y, width, height = geometry(window)
    inside = box[0] > x + 4 and box[1] > y + 30 and box[0] + box[2] < x + width - 4 and box[1] + box[3] < y + height - 4
    return box if inside else None


def painted(window):
    """Whether a window shows more than a plain background (its page has drawn its content)."""
    _, _, data = grab(window)
    return len({data[i:i + 3] for i in range(0, len(data), 3 * 101)}) > 12


def pixel(picture, x, y):
    width, _, data = picture
    at = (y * width + x) * 3
    return tuple(data[at:at + 3])


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def encode_png(width, height, rgb):
    """An RGB picture (three bytes a pixel, rows top down) as a PNG."""
    raw = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def pattern(x, y):
    """The pattern window's colour at its pixel (x, y)."""
    return ((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255)


def pattern_bytes(x, y, width, height):
    """The pattern's RGB bytes of the rectangle at window pixel (x, y)."""
    return b"".join(bytes(c for i in range(width) for c in pattern(x + i, y + j)) for j in range(height))


def process_tree(pid):
    """The process and all its descendants (the web views' processes among them)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    tree, grew = {pid}, True
    while grew:
        grew = False
        for child, parent in parents.items():
            if parent in tree and child not in tree:
                tree.add(child)
                grew = True
    return tree


def cpu_seconds(pids):
    """User and system time the processes have used so far, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


class PatternWindow:
    """A window of another program that shows the known pattern, here at (x, y) with that size."""

    def __init__(self, x, y, width, height, title="Muster", override=False):
        # Override-redirect: no frame of the window manager moves it off its place, but it also
        # stays above every window the window manager maps later.
        extra = ["override"] if override else []
        self.process = subprocess.Popen([Paths.pattern_window, title, str(x), str(y), str(width), str(height), *extra],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().startswith("ready"), "the pattern window did not come up"
        info = wait_for(lambda: run("xwininfo", "-name", title).stdout)
        self.x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        self.y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))

    def region(self, sx, sy, width, height):
        """The RGB bytes the pattern shows in a rectangle given in screen pixels."""
        return pattern_bytes(sx - self.x, sy - self.y, width, height)

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


class Wallpaper:
    """The desktop's wallpaper as a setter leaves it on the root window (no desktop window): the
    pattern from the screen's top left, named in _XROOTPMAP_ID; taken away again by `close`."""

    def __init__(self):
        self.process = subprocess.Popen([Paths.wallpaper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().startswith("ready"), "the wallpaper was not set"

    @staticmethod
    def region(sx, sy, width, height):
        return pattern_bytes(sx, sy, width, height)

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)
        self.process.stdout.close()


TEXT_WINDOW = r"""
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
text, size, title = sys.argv[1], sys.argv[2], sys.argv[5]
window = Gtk.Window(title=title)
window.set_decorated(False)
window.move(0, 0)
window.set_default_size(int(sys.argv[3]), int(sys.argv[4]))
label = Gtk.Label()
label.set_markup('<span font="DejaVu Sans %s" foreground="#111111">%s</span>' % (size, GLib.markup_escape_text(text)))
label.set_xalign(0.0)
label.set_margin_start(40)
box = Gtk.EventBox()
box.override_background_color(Gtk.StateFlags.NORMAL, __import__("gi.repository.Gdk", fromlist=["RGBA"]).RGBA(1, 1, 1, 1))
box.add(label)
window.add(box)
window.connect("destroy", Gtk.main_quit)
def painted(*_):
    print("ready", flush=True)
    return False
window.connect("map-event", lambda *_: GLib.timeout_add(500, painted))
window.show_all()
Gtk.main()
"""


class TextWindow:
    """A borderless window of another program at the screen's top left showing one line of text."""

    def __init__(self, text, size=28, width=900, height=160, title="Textfenster"):
        self.process = subprocess.Popen(
            [sys.executable, "-c", TEXT_WINDOW, text, str(size), str(width), str(height), title],
            stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().startswith("ready"), "the text window did not come up"
        self.window = wait_for(lambda: window_ids(self.process.pid, f"^{re.escape(title)}$"))[0]
        self.geometry = geometry(self.window)

    def close(self):
        self.process.terminate()
        self.process.wait(10)


WATCHER_XML = (Path(__file__).resolve().parent.parent / "support" / "status-notifier-watcher.xml").read_text()


class StatusHost:
    """The panel's side of the status bar: the watcher that items register with, and a reader and
    clicker of an item's exported menu (what a panel shows and what a click on an entry sends)."""

    def __init__(self, bus_address):
        self.items = []
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        owned = threading.Event()

        def serve():
            self.context.push_thread_default()
            self.bus = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.bus.register_object("/StatusNotifierWatcher", info, self._method, self._property, None)
            self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                               None, Gio.DBusCallFlags.NONE, 5000, None)
            owned.set()
            self.loop.run()

        self.thread = threading.Thread(target=serve, daemon=True)
        self.thread.start()
        assert owned.wait(10), "the status-notifier host did not start"
        self.client = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)

    def _method(self, connection, sender, path, interface, name, parameters, invocation):
        if name == "RegisterStatusNotifierItem":
            arg = parameters.unpack()[0]
            self.items.append((sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem"))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return GLib.Variant("as", [a + b for a, b in self.items])

    def close(self):
        self.loop.quit()
        self.thread.join(5)

    def _call(self, path, interface, method, args, reply=None):
        owner = self.items[0][0]
        return self.client.call_sync(owner, path, interface, method, args,
                                     GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000,
                                     None).unpack()

    def menu(self):
        """The top level of the status-bar menu: [(id, label)], "-" for separators."""
        if not self.items:
            return []
        path = self._call(self.items[0][1], "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")))[0]
        _, (_, _, children) = self._call(path, "com.canonical.dbusmenu", "GetLayout",
                                         GLib.Variant("(iias)", (0, -1, [])))
        entries = []
        for child_id, props, _ in children:
            if props.get("type") == "separator":
                entries.append((child_id, "-"))
            else:
                entries.append((child_id, props.get("label", "").replace("_", "")))
        self.menu_path = path
        return entries

    def click(self, label):
        """Clicks the entry with this label; its id, or None when the menu has no such entry."""
        for entry_id, text in self.menu():
            if text == label:
                self._call(self.menu_path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)))
                return entry_id
        return None


def artefacts_folder():
    """Where failed scenarios leave their traces: DORNAK_E2E_ARTEFACTS, else ./e2e-artefacts."""
    return os.path.abspath(os.environ.get("DORNAK_E2E_ARTEFACTS", "e2e-artefacts"))


class KeepsArtefacts:
    """A test case whose failure leaves a screenshot of the screen and the program's home folder
    (its settings, log and output among them) under the artefacts folder, before the clean-up
    removes them. The case names that folder with `artefact_home()`."""

    def _callTestMethod(self, method):
        try:
            method()
        except BaseException:
            self.keep_artefacts()
            raise

    def keep_artefacts(self):
        target = os.path.join(artefacts_folder(), self.id().split(".")[-1])
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        screenshot(os.path.join(target, "screen.png"))
        shutil.copytree(self.artefact_home(), os.path.join(target, "home"), symlinks=True, dirs_exist_ok=True)
        print(f"\nartefacts of the failed scenario: {target}", file=sys.stderr)


class ProgramCase(KeepsArtefacts, unittest.TestCase):
    """A scenario: a fresh HOME, a session bus of its own and, when asked, a panel's status host."""

    settings = {"welcomeShown": True, "permissionEpoch": 1}  # None: a first start, no settings file
    status_host = False

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="dornak-e2e-")
        self.captures = os.path.join(self.home, "Aufnahmen")
        self.processes = []
        self.closers = []
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = self.bus.stdout.readline().strip()
        self.host = StatusHost(self.bus_address) if self.status_host else None
        if self.settings is not None:
            self.write_settings(dict({"saveFolder": self.captures}, **self.settings))

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            process.log.close()
        for close in reversed(self.closers):
            close()
        if self.host:
            self.host.close()
        self.bus.terminate()
        self.bus.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    # --- the program ---

    @property
    def settings_path(self):
        return os.path.join(self.home, CONFIG_DIR, "settings.json")

    def write_settings(self, values):
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w") as f:
            json.dump(values, f)

    def stored_settings(self):
        with open(self.settings_path) as f:
            return json.load(f)

    def environment(self, display=True, bus=True):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, NO_AT_BRIDGE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                   DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        if not bus:
            del env["DBUS_SESSION_BUS_ADDRESS"]
        if not display:
            env.pop("DISPLAY", None)
        return env

    def start(self, *args, display=True, bus=True):
        log = open(os.path.join(self.home, f"program-{len(self.processes)}.log"), "w+")
        process = subprocess.Popen([Paths.program, *args], env=self.environment(display, bus), stdout=log,
                                   stderr=subprocess.STDOUT)
        process.log = log
        self.processes.append(process)
        return process

    def output(self, process=None):
        process = process or self.processes[-1]
        process.log.flush()
        process.log.seek(0)
        return process.log.read()

    def start_ready(self, *args, bus=True):
        """Starts the program and waits until its start-up is done and its overlay is loaded."""
        process = self.start(*args, bus=bus)
        self.assertTrue(wait_for(lambda: "Dornak bereit" in self.output(process) or process.poll() is not None,
                                 timeout=60) and process.poll() is None, self.output(process))
        # The overlay's window is built hidden ahead of the first capture; its page loads after it.
        wait_for(lambda: window_ids(process.pid, "^Auswahl$", visible=False), timeout=30)
        time.sleep(1.5)
        return process

    def windows(self, process=None):
        """Titles of the program's windows on the screen."""
        process = process or self.processes[-1]
        return sorted(window_name(w) for w in window_ids(process.pid))

    def window(self, title, process=None, timeout=20):
        """The id of the program's shown window with that title. A title can pass over to another
        window for a moment (a page that loads names its window), so it has to hold."""
        process = process or self.processes[-1]

        def named():
            for window in window_ids(process.pid, f"^{re.escape(title)}$"):
                time.sleep(0.2)
                if window_name(window) == title and window in window_ids(process.pid, f"^{re.escape(title)}$"):
                    return window
            return None
        found = wait_for(named, timeout=timeout)
        self.assertTrue(found, f"no window {title!r}; shown: {self.windows(process)}\n{self.output(process)}")
        return found

    def gone(self, title, process=None, timeout=20):
        process = process or self.processes[-1]
        self.assertTrue(wait_for(lambda: not window_ids(process.pid, f"^{re.escape(title)}$"), timeout=timeout),
                        f"the window {title!r} is still shown\n{self.output(process)}")

    def hot_key(self, keys, title, process=None, attempts=3):
        """Presses a hot key until the window it brings up is shown (a grab may still be on its way
        right after the start); the window's id."""
        process = process or self.processes[-1]
        for _ in range(attempts):
            key(keys)
            found = wait_for(lambda: window_ids(process.pid, f"^{re.escape(title)}$"), timeout=8)
            if found:
                return self.window(title, process)
        self.fail(f"{keys} brought up no window {title!r}\n{self.output(process)}")

    def quit_ended(self, process, timeout=20):
        """Waits for the program to end by itself; its exit status."""
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end\n{self.output(process)}")

    def log_file(self):
        """The program's own log file under its home folder."""
        for root, _, files in os.walk(self.home):
            for name in files:
                if name.endswith(".log") and not name.startswith("program-"):
                    return os.path.join(root, name)
        return None

    def saved(self, suffix=".png"):
        if not os.path.isdir(self.captures):
            return []
        return sorted(os.path.join(self.captures, n) for n in os.listdir(self.captures) if n.endswith(suffix))

    def artefact_home(self):
        return self.home

    def keep_screenshot(self, name, window="root"):
        """A screenshot for the README's pictures, kept whether the scenario passes or not."""
        return screenshot(os.path.join(artefacts_folder(), "screenshots", name), window)


def main():
    Paths.program = os.path.abspath(sys.argv.pop(1))
    Paths.pattern_window = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and os.path.isfile(sys.argv[1]):
        Paths.wallpaper = os.path.abspath(sys.argv.pop(1))
    os.makedirs(artefacts_folder(), exist_ok=True)
    unittest.main(verbosity=2)
