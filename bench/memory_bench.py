#!/usr/bin/python3
"""Memory after use: Dornak repeats 20 captures of each kind and gives back what it took, against the
memory before them, measured in the same run (and Flameshot's daemon doing the same, as the peer).

    bench/run memory [--sizes 1080,5k] [--count 20] [--kinds overlay,editor,pins,flameshot]
                     [--settle S] [--after S] [--build DIR] [-o figures.json] [--keep]

In the harness's private session per screen size (bench/harness/session.py), for each kind, Dornak
starts afresh, idles --settle seconds and then makes the captures:
  overlay    the area hot key, the overlay painted, Esc
  editor     the full-screen hot key, the capture painted in the editor, Esc (closes it)
  pins       the full-screen hot key, the editor, Ctrl+P: a pin of the capture, the editor closed;
             the pins stay open until all are made, then each is closed with Esc
  flameshot  `flameshot gui`, its overlay painted, Esc (the daemon's figures, the peer's)
Printed for each kind: RSS, PSS and USS summed over all of the program's processes, and the PSS of
each process by name (bench/harness/memory.py), before the kind's first capture, at the end of its
last, and --after seconds later, with "later / before" of PSS and of the private anonymous memory
(heap, canvases, buffers: the figure that other programs sharing libraries do not move, while PSS
and USS do, by tens of MiB when a test run starts or ends beside); for the pins also what one more pin
costs (the median rise of PSS from pin to pin) against the pixels of its image (width x height x 4
bytes).
"""
import argparse
import json
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import dornak, peers  # noqa: E402
from harness.memory import Memory, of_program, pss_by_process  # noqa: E402
from harness.session import Session, parse_size  # noqa: E402
from harness.timer import Timer  # noqa: E402

KINDS = ["overlay", "editor", "pins", "flameshot"]


def mib(memory):
    return f"{memory.rss / 1024:5.0f} / {memory.pss / 1024:5.0f} / {memory.uss / 1024:5.0f}"


class Captures:
    def __init__(self, session, timer, count):
        self.session, self.timer, self.count = session, timer, count

    def window(self, name, command, match, title=True, **options):
        """One window opened and ended, tried twice; Dornak's windows (one class) are told apart by
        their titles."""
        for _ in range(2):
            result = self.timer.window(command, match, self.session.folder / f"{name}-timer.log", quiet=500,
                                       timeout=30000, expect_exit=True, title=title, **options)
            time.sleep(0.5)
            if result.get("status") == "ok":
                return result
        raise RuntimeError(f"{name}: {result.get('status')} (logs in {self.session.folder})")

    def overlays(self, _program):
        for _ in range(self.count):
            self.window("overlay", ["xdotool", "key", dornak.AREA_KEY], dornak.OVERLAY_WINDOW,
                        cancel="xdotool key Escape")

    def editors(self, _program):
        for _ in range(self.count):
            self.window("editor", ["xdotool", "key", dornak.FULLSCREEN_KEY], dornak.EDITOR_WINDOW,
                        cancel="xdotool key Escape")

    def pins(self, program):
        """Pins made one after the other and left open; the rise of PSS with each."""
        sizes = [of_program(program.pid).pss]
        for _ in range(self.count):
            self.window("pin-editor", ["xdotool", "key", dornak.FULLSCREEN_KEY], dornak.EDITOR_WINDOW, leave=True)
            self.pin()
            self.key_to("Dornak", "Escape")
            self.wait_gone("Dornak")
            sizes.append(of_program(program.pid).pss)
        return [b - a for a, b in zip(sizes, sizes[1:])]

    def pin(self):
        """Ctrl+P in the editor, and the pin it makes."""
        result = self.timer.window(["xdotool", "key", "ctrl+p"], dornak.PIN_WINDOW,
                                   self.session.folder / "pin-timer.log", quiet=500, timeout=20000, title=True,
                                   expect_exit=True, leave=True, others=True)
        if result.get("status") != "ok":
            raise RuntimeError(f"Ctrl+P made no pin: {result.get('status')} (see {self.session.folder})")
        time.sleep(0.5)

    def close_pins(self):
        for window in self.windows("Pin"):
            self.session.run(["xdotool", "windowactivate", "--sync", window, "key", "Escape"], timeout=20)
        deadline = time.monotonic() + 30
        while self.windows("Pin") and time.monotonic() < deadline:
            time.sleep(0.2)

    def windows(self, title):
        """The visible windows of that title; tooltips, which xdotool's search (it ignores case)
        finds under GTK's "dornak" over a pin, left out."""
        out = self.session.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], timeout=10)
        return [window for window in out.stdout.split()
                if "TOOLTIP" not in self.session.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], timeout=10).stdout]

    def key_to(self, title, key):
        for window in self.windows(title):
            self.session.run(["xdotool", "windowactivate", "--sync", window, "key", key], timeout=20)

    def wait_gone(self, title, timeout=20):
        deadline = time.monotonic() + timeout
        while self.windows(title):
            if time.monotonic() > deadline:
                raise RuntimeError(f"the window {title!r} did not go")
            time.sleep(0.1)

    def flameshot(self):
        for _ in range(self.count):
            self.window("flameshot", ["flameshot", "gui"], "^flameshot$", title=False,
                        min_size=f"{self.session.width}x{self.session.height}", cancel="xdotool key Escape")


def measure_kind(pid, capture, after, finish=None):
    """Memory before the captures, at the end of the last (after `finish`, when given, which closes
    what the captures left open) and `after` seconds later."""
    def measure(when):
        memory = of_program(pid)
        print(f"    {when}: {memory}; PSS by process: {pss_by_process(pid)}", flush=True)
        return memory

    result = {"before": measure("before")}
    result["extra"] = capture()
    if finish is not None:
        result["open"] = measure("all open")
        finish()
    result["end"] = measure("at the end")
    time.sleep(after)
    result["later"] = measure(f"{after:.0f} s later")
    return result


def run_size(args, size, timer_binary, build):
    results = {}
    with Session(size, args.work, timer_binary, build / "harness") as session:
        captures = Captures(session, Timer(timer_binary, session), args.count)
        print(f"memory bench: {session.name}", flush=True)
        kinds = {"overlay": (captures.overlays, None), "editor": (captures.editors, None),
                 "pins": (captures.pins, captures.close_pins)}
        for kind in (k for k in args.kinds if k in kinds):
            # A fresh start for each kind: its "before" is the idle program's, whatever the kind
            # before it left.
            program = dornak.start(session, args.dornak, escCopies=False)
            try:
                time.sleep(args.settle)
                print(f"  dornak {kind}: {args.count} captures", flush=True)
                capture, finish = kinds[kind]
                results[kind] = measure_kind(program.pid, lambda: capture(program), args.after, finish)
            except RuntimeError as error:
                print(f"  note: dornak {kind} left out: {error}", flush=True)
            finally:
                session.stop(program)
        if "flameshot" in args.kinds:
            if peers.missing(["flameshot"]):
                print("  flameshot is not installed: left out (bench/run peers --install-peers installs it)")
            else:
                peers.configure_flameshot(session.env)
                daemon = session.start("flameshot-daemon", ["flameshot"])
                deadline = time.monotonic() + 15
                while not peers.bus_has(session, "org.flameshot.Flameshot") and time.monotonic() < deadline:
                    time.sleep(0.1)
                time.sleep(args.settle)
                print(f"  flameshot: {args.count} captures", flush=True)
                try:
                    results["flameshot"] = measure_kind(daemon.pid, captures.flameshot, args.after)
                except RuntimeError as error:
                    print(f"  note: flameshot left out: {error}", flush=True)
                finally:
                    session.stop(daemon)
        return results, session.width * session.height * 4


def report(name, results, image_bytes, count, after):
    """The figures of one size, as a table of the kinds."""
    print()
    print(f"{name}: {count} captures of each kind; all processes of the program; MiB as RSS / PSS / USS")
    print(f"  {'kind':10} {'before':>21} {'end of the last':>21} {f'{after:.0f} s later':>21}   later/before: PSS"
          "   anonymous (MiB)")
    for kind, r in results.items():
        ratio = r["later"].pss / r["before"].pss if r["before"].pss else float("nan")
        anon = f"{r['later'].anon / r['before'].anon:.2f} ({r['before'].anon / 1024:.0f} -> {r['later'].anon / 1024:.0f})" \
            if r["before"].anon else "-"
        print(f"  {kind:10} {mib(r['before']):>21} {mib(r['end']):>21} {mib(r['later']):>21}   {ratio:.2f}   {anon}")
    pins = results.get("pins")
    if pins and pins["extra"]:
        rises = pins["extra"]
        image = image_bytes / 1024
        print(f"  pins: with {count} open {mib(pins['open'])}; one more pin costs PSS "
              f"{statistics.median(rises) / 1024:.0f} MiB (median; {min(rises) / 1024:.0f} to "
              f"{max(rises) / 1024:.0f}), "
              f"its image {image / 1024:.0f} MiB: {statistics.median(rises) / image:.2f}x")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1080,5k")
    parser.add_argument("--count", type=int, default=20, help="captures of each kind (default 20)")
    parser.add_argument("--kinds", default=",".join(KINDS), help="comma list of " + ", ".join(KINDS))
    parser.add_argument("--settle", type=float, default=20, help="idle seconds after the start (default 20)")
    parser.add_argument("--after", type=float, default=60, help="seconds after the last capture (default 60)")
    parser.add_argument("--build", help="a build folder to use as it is (default: build-bench, built here)")
    parser.add_argument("-o", dest="output", help="write every figure as JSON to this file (KiB)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs)")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args(argv)
    args.kinds = args.kinds.split(",")
    if set(args.kinds) - set(KINDS) or args.count < 1:
        parser.error("unknown kind or count below 1")
    build = Path(args.build).resolve() if args.build else dornak.build(["window_timer", "dornak"], args.jobs)
    args.dornak = str(dornak.binary(build))
    args.work = tempfile.mkdtemp(prefix="dornak-memory-bench-")
    figures = {"count": args.count, "after": args.after, "sizes": {}}
    try:
        for text in args.sizes.split(","):
            size = parse_size(text)
            results, image_bytes = run_size(args, size, str(build / "bench" / "window_timer"), build)
            report(f"{size[0]}x{size[1]}", results, image_bytes, args.count, args.after)
            figures["sizes"][f"{size[0]}x{size[1]}"] = {
                "image_bytes": image_bytes,
                "kinds": {kind: {key: vars(value) if isinstance(value, Memory) else value for key, value in r.items()}
                          for kind, r in results.items()}}
            if args.output:
                Path(args.output).write_text(json.dumps(figures, indent=1))
    finally:
        if args.keep:
            print(f"memory bench: work folder kept: {args.work}")
        else:
            shutil.rmtree(args.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
