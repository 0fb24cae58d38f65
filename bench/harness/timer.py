"""The harness's side of window_timer (window_timer.cpp, beside this file): one timed run of a
command, its result as a dict of numbers and names."""
import subprocess


def parse(line):
    """'status=ok map_ms=81.2 name=Auswahl' -> {'status': 'ok', 'map_ms': 81.2, 'name': 'Auswahl'}."""
    result = {}
    for part in line.split():
        key, sep, value = part.partition("=")
        if not sep:
            continue
        try:
            result[key] = float(value)
        except ValueError:
            result[key] = value
    return result


class Timer:
    def __init__(self, binary, session):
        self.binary = str(binary)
        self.session = session

    def run(self, command, log):
        """Runs a command to its end: wall_ms, maxrss_kib."""
        out = self.session.run([self.binary, "run", "--log", str(log), "--", *command], timeout=120)
        lines = out.stdout.splitlines()
        return parse(lines[-1]) if lines else {"status": "no-output"}

    def window(self, command, match, log, *, min_size=None, quiet=300, settle_cap=10000, timeout=20000, cancel=None,
               cancel_every=1000,
               title=False, close=False, leave=False, others=False, expect_exit=False, while_open=None):
        """Forks `command` and times its window (see window_timer.cpp). `while_open`, when given, is
        called once the window has settled, before it is ended: the window is open while it runs.
        With `title` only the window's names match, not its class; with `leave` the window stays
        open; with `others` matching windows may be open already."""
        argv = [self.binary, "window", "--match", match, "--quiet", str(quiet), "--settle-cap", str(settle_cap),
                "--timeout", str(timeout), "--log", str(log)]
        if min_size:
            argv += ["--min", min_size]
        if cancel:
            argv += ["--cancel", cancel, "--cancel-every", str(cancel_every)]
        flags = {"--close": close, "--title": title, "--leave": leave, "--others": others,
                 "--expect-exit": expect_exit, "--hold": while_open is not None}
        argv += [flag for flag, on in flags.items() if on]
        process = subprocess.Popen([*argv, "--", *command], env=self.session.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True, cwd=self.session.folder)
        extra = {}
        try:
            for line in process.stdout:
                if line.startswith("settled"):
                    extra = while_open(process.pid) or {}
                    process.stdin.write("go\n")
                    process.stdin.flush()
                elif line.startswith("status="):
                    result = parse(line)
                    result.update(extra)
                    return result
            return {"status": "no-output"}
        finally:
            process.stdin.close()
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.terminate()
                process.wait()
