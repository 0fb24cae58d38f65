"""A private X session for one screen size: Xvfb, a D-Bus session bus of its own, openbox, the
synthetic desktop picture on the root window, and fresh HOME, XDG and temporary folders, so that
every program starts from its first-run state and nothing of the machine's own desktop is seen.

The bus has no service folders: nothing is started by D-Bus activation behind the harness's back (no
notification daemon, no second Flameshot daemon, no accessibility bus). Every program started here
runs in a session of its own (setsid); at the end that whole session is ended, by its id.
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

from harness.memory import process_table

HERE = Path(__file__).resolve().parent

SIZES = {"1080": (1920, 1080, 1), "1440": (2560, 1440, 1), "4k": (3840, 2160, 2), "5k": (5120, 2880, 2)}

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class HarnessError(Exception):
    """A step of the harness that failed; its text says which and where the logs are."""


def parse_size(text):
    """'1080', '5k' or 'WxH[@S]' -> (width, height, scale of the desktop picture)."""
    if text.lower() in SIZES:
        return SIZES[text.lower()]
    found = re.fullmatch(r"(\d+)x(\d+)(?:@([12]))?", text)
    if not found:
        raise HarnessError(f"unknown screen size {text!r} (1080, 1440, 4k, 5k or WxH[@S])")
    return int(found.group(1)), int(found.group(2)), int(found.group(3) or 1)


def size_name(size):
    return f"{size[0]}x{size[1]}"


def session_members(sid):
    """The live processes of a session (the ones a program started with setsid leaves behind too)."""
    return [pid for pid, process in process_table().items() if process.session == sid and process.state != "Z"]


def end_process(process, grace=3.0):
    """TERM to the process's session, KILL to what is left after `grace` seconds; reaped."""
    sid = process.pid
    for pid in session_members(sid) or [sid]:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and session_members(sid):
        process.poll()
        time.sleep(0.05)
    for pid in session_members(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        pass


def render_desktop(width, height, scale, cache):
    """The desktop page as a PNG of the screen's size, rendered by headless Chromium once per size
    and page (kept in `cache`)."""
    page = HERE / "desktop.html"
    digest = hashlib.sha256(page.read_bytes()).hexdigest()[:12]
    picture = Path(cache) / f"desktop-{width}x{height}@{scale}-{digest}.png"
    if picture.exists():
        return picture
    picture.parent.mkdir(parents=True, exist_ok=True)
    profile = picture.parent / f"chromium-{os.getpid()}"
    part = picture.with_name(f"{picture.stem}.part.png")  # chromium wants a picture's extension
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", f"--screenshot={part}",
               f"--window-size={width // scale},{height // scale}", f"--force-device-scale-factor={scale}",
               page.as_uri()]
    environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="disabled:")
    environment.pop("DISPLAY", None)
    # Its helpers run in its session, which ends with it, also when it hangs.
    chromium = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
    try:
        chromium.wait(120)
    except subprocess.TimeoutExpired:
        pass
    finally:
        end_process(chromium)
        shutil.rmtree(profile, ignore_errors=True)
    if not part.exists() or png_size(part) != (width, height):
        part.unlink(missing_ok=True)
        raise HarnessError(f"chromium did not render the desktop page at {width}x{height}")
    part.rename(picture)
    return picture


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class Session:
    """One screen size's private desktop; a context manager that ends everything it started."""

    def __init__(self, size, work, timer, cache):
        self.width, self.height, self.scale = size
        self.name = size_name(size)
        self.folder = Path(work) / self.name
        self.timer = timer
        self.cache = cache
        self.processes = []
        self.env = {}

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def log(self, name):
        return open(self.folder / f"{name}.log", "ab")

    def start(self, name, command, env=None, **kwargs):
        """Starts a program in a session of its own, its output in NAME.log; the process."""
        with self.log(name) as log:
            process = subprocess.Popen(command, env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                                       cwd=self.folder, **kwargs)
        self.processes.append(process)
        return process

    def stop(self, process):
        end_process(process)
        if process in self.processes:
            self.processes.remove(process)

    def run(self, command, timeout=60, **kwargs):
        """A short command in the session; its completed process (output captured)."""
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout,
                              cwd=self.folder, **kwargs)

    def close(self):
        for process in reversed(self.processes):
            end_process(process)
        self.processes.clear()

    def _start(self):
        picture = render_desktop(self.width, self.height, self.scale, self.cache)
        for sub in ("home", "config", "cache", "data", "state", "run", "tmp"):
            (self.folder / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(self.folder / "run", 0o700)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("XDG_", "WAYLAND_", "QT_", "GDK_", "DBUS_"))
                    and key not in ("DISPLAY", "DESKTOP_SESSION", "SESSION_MANAGER", "XAUTHORITY")}

        read, write = os.pipe()
        with self.log("xvfb") as log:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{self.width}x{self.height}x24",
                                     "-nolisten", "tcp", "-noreset"], pass_fds=[write], stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(xvfb)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number.isdigit():
            raise HarnessError(f"Xvfb did not start at {self.name} (see {self.folder}/xvfb.log)")

        (self.folder / "bus.conf").write_text(BUS_CONFIG.format(folder=self.folder))
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={self.folder / 'bus.conf'}", "--nofork", "--nopidfile",
                                "--print-address"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               start_new_session=True)
        self.processes.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            raise HarnessError(f"dbus-daemon did not start at {self.name}")

        f = self.folder
        self.env.update(DISPLAY=f":{number}", DBUS_SESSION_BUS_ADDRESS=address, HOME=str(f / "home"),
                        XDG_CONFIG_HOME=str(f / "config"), XDG_CACHE_HOME=str(f / "cache"),
                        XDG_DATA_HOME=str(f / "data"), XDG_STATE_HOME=str(f / "state"),
                        XDG_RUNTIME_DIR=str(f / "run"), TMPDIR=str(f / "tmp"), XDG_SESSION_TYPE="x11",
                        QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                        LANG=os.environ.get("LANG", "C.UTF-8"))

        self.start("openbox", ["openbox", "--sm-disable"])
        if self.run([self.timer, "wm-ready", "--timeout", "10000"], timeout=20).returncode != 0:
            raise HarnessError(f"openbox did not announce itself at {self.name}")
        self._show(picture)

    def _show(self, picture):
        """The picture on the root window, checked by a look at the screen: display(1) exits with 1
        even when it worked."""
        self.run(["display", "-window", "root", str(picture)], timeout=120)
        small = ["-resize", "64x36!"]
        shot = self.folder / "root-check.png"
        self.run(["import", "-window", "root", *small, str(shot)])
        self.run(["convert", str(picture), *small, str(self.folder / "desktop-check.png")])
        out = self.run(["compare", "-metric", "RMSE", str(shot), str(self.folder / "desktop-check.png"), "null:"])
        found = re.search(r"\(([\d.e-]+)\)", out.stderr)
        if not found or float(found.group(1)) > 0.02:
            raise HarnessError(f"the screen at {self.name} does not show the desktop picture ({out.stderr.strip()})")
