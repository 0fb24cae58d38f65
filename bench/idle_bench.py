#!/usr/bin/python3
"""Idle memory and idle processor time of Dornak against the Flameshot daemon, side by side in one
run: each program in a private Xvfb (its own session bus and HOME) at each screen size, left alone
for a settling time, then its resident size (all its processes) and the processor time it uses
over the measuring time. Printed: both figures and their ratio per size.

    idle_bench.py DORNAK_BINARY [--sizes 1920x1080,5120x2880] [--settle 25] [--seconds 60]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import cpu_seconds, process_tree  # noqa: E402

FLAMESHOT_INI = """[General]
disabledTrayIcon=true
showDesktopNotification=false
showHelp=false
showStartupLaunchMessage=false
startupLaunch=false
checkForUpdates=false
autoCloseIdleDaemon=false
"""


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total


class Session:
    """A private X display with a session bus and a fresh HOME, and one program in it."""

    def __init__(self, size, name, command):
        self.name, self.size = name, size
        self.home = tempfile.mkdtemp(prefix=f"dornak-idle-{name}-")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24", "-nolisten",
                                      "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            display = ":" + f.readline().strip()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                    stdout=subprocess.PIPE, text=True)
        address = self.bus.stdout.readline().strip()
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        # A runtime folder of its own: single-instance locks live there.
        runtime = os.path.join(self.home, "run")
        os.mkdir(runtime, 0o700)
        env.update(HOME=self.home, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1",
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", XDG_RUNTIME_DIR=runtime)
        if name == "flameshot":
            os.makedirs(os.path.join(self.home, ".config", "flameshot"))
            with open(os.path.join(self.home, ".config", "flameshot", "flameshot.ini"), "w") as f:
                f.write(FLAMESHOT_INI)
        else:
            os.makedirs(os.path.join(self.home, ".config", "org.dornak.Dornak"))
            with open(os.path.join(self.home, ".config", "org.dornak.Dornak", "settings.json"), "w") as f:
                f.write('{"welcomeShown": true, "permissionEpoch": 1}')
        self.log = tempfile.TemporaryFile(mode="w+")
        self.program = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def measure(self, seconds):
        tree = process_tree(self.program.pid)
        before = cpu_seconds(tree)
        time.sleep(seconds)
        tree = process_tree(self.program.pid)
        return rss_kib(tree), cpu_seconds(tree) - before

    def close(self):
        for process in (self.program, self.bus, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dornak")
    parser.add_argument("--sizes", default="1920x1080,5120x2880")
    parser.add_argument("--settle", type=float, default=25.0)
    parser.add_argument("--seconds", type=float, default=60.0)
    args = parser.parse_args()
    if shutil.which("flameshot") is None:
        sys.exit("idle_bench: flameshot is not installed (apt-get install flameshot)")

    print(f"idle, no window open, after {args.settle:.0f} s, over {args.seconds:.0f} s; all processes of each "
          f"program; load average at start {os.getloadavg()[0]:.1f}")
    for size in args.sizes.split(","):
        # Both at once (idle programs hardly disturb each other), one size after the other (a
        # second Flameshot daemon of the same user ends by itself).
        sessions = [Session(size, "dornak", [os.path.abspath(args.dornak)]), Session(size, "flameshot", ["flameshot"])]
        try:
            time.sleep(args.settle)
            for session in sessions:
                if session.program.poll() is not None:
                    session.log.seek(0)
                    sys.exit(f"idle_bench: {session.name} at {size} ended by itself:\n{session.log.read()[-2000:]}")
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                (d_rss, d_cpu), (f_rss, f_cpu) = pool.map(lambda s: s.measure(args.seconds), sessions)
        finally:
            for session in sessions:
                session.close()
        cpu_ratio = f"{d_cpu / f_cpu:.2f}" if f_cpu > 0 else "n/a (the daemon used none)"
        print(f"  {size:10} idle RSS  dornak {d_rss / 1024:7.1f} MiB  flameshot daemon {f_rss / 1024:7.1f} MiB  "
              f"ratio {d_rss / max(f_rss, 1):.2f}")
        print(f"  {size:10} idle CPU  dornak {d_cpu * 1000:7.0f} ms   flameshot daemon {f_cpu * 1000:7.0f} ms   "
              f"ratio {cpu_ratio}")


if __name__ == "__main__":
    main()
