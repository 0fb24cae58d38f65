"""The built program on the test desktop, driven as a person would: its own configuration and state
folders and its own session bus, windows found and driven with xdotool."""
import json
import os
import shutil
import subprocess
import tempfile
import time


def xdotool(*args, check=True):
    out = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    if check and out.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {out.stderr.strip()}")
    return out.stdout.strip()


def wait_for(what, probe, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError(f"gave up waiting for {what}")


class Program:
    """Starts `binary` with fresh folders; `settings` (a dict) is written as settings.json first."""

    def __init__(self, binary, settings=None, args=()):
        self.tmp = tempfile.mkdtemp(prefix="dornak-e2e-")
        self.config = os.path.join(self.tmp, "config")
        self.settings_path = os.path.join(self.config, "org.dornak.Dornak", "settings.json")
        if settings is not None:
            os.makedirs(os.path.dirname(self.settings_path))
            with open(self.settings_path, "w") as f:
                json.dump(settings, f)
        env = dict(os.environ)
        env.update({
            "HOME": self.tmp,
            "XDG_CONFIG_HOME": self.config,
            "XDG_STATE_HOME": os.path.join(self.tmp, "state"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_DESKTOP_DIR": os.path.join(self.tmp, "Desktop"),
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        })
        self.log = open(os.path.join(self.tmp, "output.log"), "w")
        # A bus of its own: another Dornak on the test desktop must not take the files over.
        self.process = subprocess.Popen(["dbus-run-session", "--", binary, *args], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def settings(self):
        with open(self.settings_path) as f:
            return json.load(f)

    def output(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def window(self, name, visible=True):
        """The id of the window titled `name` (whole title), once it is mapped."""
        def find():
            args = ["search", "--onlyvisible"] if visible else ["search"]
            out = subprocess.run(["xdotool", *args, "--pid", str(self.pid()), "--name", f"^{name}$"],
                                 capture_output=True, text=True).stdout.split()
            return out[0] if out else None
        return wait_for(f"window {name!r}", find)

    def gone(self, name):
        def missing():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid()), "--name", f"^{name}$"],
                                 capture_output=True, text=True).stdout.split()
            return not out
        return wait_for(f"window {name!r} to go", missing)

    def pid(self):
        # dbus-run-session's child is the program.
        out = subprocess.run(["pgrep", "-P", str(self.process.pid)], capture_output=True, text=True).stdout.split()
        for pid in out:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "dornak":
                    return int(pid)
        return self.process.pid

    def stop(self):
        if self.process.poll() is None:
            for pid in subprocess.run(["pgrep", "-P", str(self.process.pid)], capture_output=True,
                                      text=True).stdout.split():
                subprocess.run(["kill", pid])
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def geometry(window):
    """x, y, width, height of a window's content on the screen."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).splitlines())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def click(window, x, y):
    xdotool("mousemove", "--window", window, x, y)
    time.sleep(0.1)
    xdotool("click", 1)
