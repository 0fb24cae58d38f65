#!/usr/bin/python3
"""The peer harness: Dornak's hot paths against the screenshot tools people use today, side by side
in one run, and the memory of each program as users and the kernel count it.

    bench/run peers [-n N] [--sizes 1080,5k] [--cases LIST] [--install-peers] [--idle S] [--after S]
                    [--build DIR] [-o results.json] [--keep]

For each screen size it starts a private X session (bench/harness/session.py: Xvfb, openbox, a D-Bus
session bus of its own, fresh HOME, the synthetic desktop bench/harness/desktop.html on the root
window), then times each case N times after one warm-up run (the first capture after the start),
with window_timer, an X client of its own: from the fork of the command (a peer's, or the xdotool
that presses Dornak's hot key) to the MapNotify of the window ("mapped") and to its last paint
(DAMAGE) once it painted and then not for a quiet time ("settled": 300 ms for the peers, whose
windows were checked by screenshots to be complete then, 1000 ms for Dornak), then how long the
window takes to go once it is ended.

Cases (--cases, default all):
  scrot, maim    full screen to a PNG file, the whole process
  flameshot      `flameshot gui` -> overlay (daemon running); Esc
  ksnip          `ksnip -f` -> editor; closed by the window manager
  dornak         both of:
  dornak-overlay   area hot key -> overlay; Esc
  dornak-editor    full-screen hot key -> editor; Esc, which copies (escCopies on) and closes:
                   "Esc -> window gone"
  standin        the harness's floor: a bare window that shows a copy of the screen on its own hot
                 key (window_timer standin), in the same session as Dornak
  dornak-file    full-screen hot key -> PNG file complete in the save folder (copy and save after
                 the capture, nothing shown), marked by bench/file_marker.cpp

Memory (bench/harness/memory.py: RSS, PSS and USS summed from /proc/PID/smaps_rollup over all of a
program's processes) of Dornak, the Flameshot daemon, ksnip, scrot and maim: idle (after the start,
at the end of --idle seconds, over which the processor time is counted too), with the window open
(the median run's: the overlay, for Flameshot its daemon and gui client together; the editor, for
Dornak and ksnip; for scrot and maim the largest sample of an extra run, in the overlay's column),
and --after seconds after the last capture.

Dornak is the benchmarks' release build (build-bench, DORNAK_TRACE=ON, built here with -j3), whose
stage instants give each Dornak case's breakdown (bench/harness/stages.py); --build names another
build folder, used as it is (without DORNAK_TRACE there is no breakdown). The peers come from
Debian; missing ones are installed with --install-peers (root or sudo), else their cases are left
out and said so. Everything a size started ends with its session, by the session's id.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import dornak, peers  # noqa: E402
from harness.memory import Memory, cpu_seconds, descendants, of_processes, program_processes  # noqa: E402
from harness.session import HarnessError, Session, parse_size  # noqa: E402
from harness.stages import breakdown, read_marks, warm_up  # noqa: E402
from harness.timer import Timer  # noqa: E402

ALL_CASES = ["scrot", "maim", "flameshot", "ksnip", "dornak", "dornak-overlay", "dornak-editor", "standin",
             "dornak-file"]
PEERS = {"scrot", "maim", "flameshot", "ksnip"}
PAUSE = 1.0  # between runs, once the previous run's window is gone
STANDIN_KEY = "ctrl+shift+9"


def median(values):
    values = [v for v in values if v is not None and v >= 0]
    return statistics.median(values) if values else None


class Bench:
    def __init__(self, args, timer_binary, build):
        self.args = args
        self.timer_binary = timer_binary
        self.build = build
        self.results = {"n": args.n, "idle": args.idle, "after": args.after, "sizes": {}, "notes": []}

    def note(self, text):
        print(f"  note: {text}", flush=True)
        self.size["notes"].append(text)

    # --------------------------------------------------------------------------------- runs

    def repeat(self, case, run_once):
        """The warm-up and the N timed runs of one case; two failures end the case."""
        runs = self.size["cases"].setdefault(case, [])
        print(f"  {case}: warm-up + {self.args.n} runs", flush=True)
        failures = 0
        for i in range(self.args.n + 1):
            tag = "w" if i == 0 else i
            result = run_once()
            result["run"] = tag
            runs.append(result)
            if result.get("status") != "ok":
                failures += 1
                self.note(f"{case} run {tag}: status {result.get('status')} (logs in {self.session.folder})")
                if failures == 2:
                    self.note(f"{case}: two failures, case stopped")
                    break
            time.sleep(PAUSE)
        return runs

    def window_case(self, case, command, match, program=None, **options):
        """A window case; with `program` (a process), that program's memory (with the command's own
        processes) is taken while the window is open."""
        log = self.session.folder / f"{case}-timer.log"

        def while_open(timer_pid):
            pids = descendants(timer_pid)
            if program is not None:
                pids |= program_processes(program.pid)
            return {f"open_{k}_kib": v for k, v in vars(of_processes(pids)).items() if k != "processes"}

        return self.repeat(case, lambda: self.timer.window(command, match, log, while_open=while_open, **options))

    def idle(self, name, process):
        """Memory and processor time of an idle program over --idle seconds."""
        pids = program_processes(process.pid)
        before = cpu_seconds(pids)
        time.sleep(self.args.idle)
        pids = program_processes(process.pid)
        self.memory(name)["idle"] = vars(of_processes(pids))
        self.memory(name)["idle_cpu_ms"] = (cpu_seconds(pids) - before) * 1000

    def after(self, name, process):
        """Memory --after seconds after the last capture."""
        time.sleep(self.args.after)
        self.memory(name)["after"] = vars(of_processes(program_processes(process.pid)))

    def memory(self, name):
        return self.size["memory"].setdefault(name, {})

    def open_memory(self, name, runs, key="open"):
        """The run with the median PSS while the window was open."""
        timed = sorted((r for r in runs if r.get("run") != "w" and "open_pss_kib" in r),
                       key=lambda r: r["open_pss_kib"])
        if timed:
            run = timed[len(timed) // 2]
            self.memory(name)[key] = {k: run[f"open_{k}_kib"] for k in ("rss", "pss", "uss")}

    # --------------------------------------------------------------------------------- cases

    def file_tool(self, name, command):
        log = self.session.folder / f"{name}.log"
        runs = self.repeat(name, lambda: self.timer.run(command, log))
        # One more run, sampled every 10 ms: a process that lasts a fraction of a second has no
        # idle or after, only its largest size during the capture.
        process = self.session.start(f"{name}-sampled", command)
        largest = Memory()
        while process.poll() is None:
            now = of_processes(program_processes(process.pid))
            if now.pss > largest.pss:
                largest = now
            time.sleep(0.01)
        self.memory(name)["open"] = vars(largest)
        return runs

    def flameshot(self):
        peers.configure_flameshot(self.session.env)
        daemon = self.session.start("flameshot-daemon", ["flameshot"])
        deadline = time.monotonic() + 15
        while not peers.bus_has(self.session, "org.flameshot.Flameshot"):
            if time.monotonic() > deadline or daemon.poll() is not None:
                self.note("flameshot: its daemon did not come up")
                self.session.stop(daemon)
                return
            time.sleep(0.1)
        self.idle("flameshot", daemon)
        runs = self.window_case("flameshot", ["flameshot", "gui"], "^flameshot$", program=daemon,
                                min_size=f"{self.session.width}x{self.session.height}", quiet=self.quiet(300),
                                cancel="xdotool key Escape")
        self.open_memory("flameshot", runs)
        self.after("flameshot", daemon)
        self.session.stop(daemon)

    def ksnip(self):
        peers.configure_ksnip(self.session.env)
        runs = self.window_case("ksnip", ["ksnip", "-f"], "^ksnip$", quiet=self.quiet(300), close=True)
        self.open_memory("ksnip", runs, key="editor")

    def dornak(self):
        program = dornak.start(self.session, self.args.dornak)
        try:
            self.idle("dornak", program)
            # Dornak's windows share one class: its windows are told apart by their titles.
            # One Esc, and time to finish: a second one would reach the editor while it still copies.
            common = {"program": program, "quiet": self.quiet(1000), "expect_exit": True, "title": True,
                      "cancel": "xdotool key Escape", "cancel_every": 10000}
            if self.wanted("dornak-overlay"):
                runs = self.window_case("dornak-overlay", ["xdotool", "key", dornak.AREA_KEY], dornak.OVERLAY_WINDOW,
                                        **common)
                self.open_memory("dornak", runs)
            if self.wanted("dornak-editor"):
                runs = self.window_case("dornak-editor", ["xdotool", "key", dornak.FULLSCREEN_KEY],
                                        dornak.EDITOR_WINDOW, **common)
                self.open_memory("dornak", runs, key="editor")
            self.after("dornak", program)
        finally:
            self.session.stop(program)

    def standin(self):
        standin = self.session.start("standin", [self.timer_binary, "standin", "--key", STANDIN_KEY])
        time.sleep(0.5)
        try:
            self.window_case("standin", ["xdotool", "key", STANDIN_KEY], "^dornak-standin$", quiet=self.quiet(300),
                             expect_exit=True, cancel="xdotool key Escape")
        finally:
            self.session.stop(standin)

    def dornak_file(self):
        folder = dornak.save_folder(self.session.env)
        program = dornak.start(self.session, self.args.dornak, name="dornak-file", saveFolder=folder,
                               afterCapture={"show": False, "copy": True, "save": True})
        try:
            marker = str(self.build / "bench" / "file_marker")
            self.window_case("dornak-file", [marker, folder, "Control_L", "Shift_L", "1"], "^dornak-datei-fertig$",
                             quiet=150, expect_exit=True, cancel="true")
        finally:
            self.session.stop(program)

    def wanted(self, case):
        return case in self.args.cases or (case in ("dornak-overlay", "dornak-editor") and "dornak" in self.args.cases)

    def quiet(self, default):
        return self.args.quiet or default

    # --------------------------------------------------------------------------------- sizes

    def run(self):
        for text in self.args.sizes:
            size = parse_size(text)
            name = f"{size[0]}x{size[1]}"
            self.size = self.results["sizes"].setdefault(name, {"cases": {}, "memory": {}, "notes": []})
            print(f"peer harness: {name}", flush=True)
            try:
                with Session(size, self.args.work, self.timer_binary, self.build / "harness") as self.session:
                    self.timer = Timer(self.timer_binary, self.session)
                    steps = ((("scrot",), lambda: self.file_tool("scrot", ["scrot", "-o", "scrot.png"])),
                             (("maim",), lambda: self.file_tool("maim", ["maim", "maim.png"])),
                             (("flameshot",), self.flameshot), (("ksnip",), self.ksnip),
                             (("dornak-overlay", "dornak-editor"), self.dornak), (("standin",), self.standin),
                             (("dornak-file",), self.dornak_file))
                    for step_cases, step in steps:
                        if not any(map(self.wanted, step_cases)):
                            continue
                        case = "/".join(step_cases)
                        try:
                            step()
                        except (HarnessError, RuntimeError) as error:
                            self.note(f"{case}: {error}")
            except HarnessError as error:
                self.note(f"size left out: {error}")
        self.add_stages()
        return self.results

    def add_stages(self):
        """Each Dornak case's stage breakdown, from the trace in the size's Dornak log."""
        for name, size in self.results["sizes"].items():
            marks = read_marks(Path(self.args.work) / name / "dornak.log")
            for case in ("dornak-overlay", "dornak-editor"):
                runs = size["cases"].get(case)
                if runs and marks:
                    size.setdefault("stages", {})[case] = breakdown(runs, marks)
                    size.setdefault("first_stages", {})[case] = warm_up(runs, marks)


# ------------------------------------------------------------------------------------- report

LABELS = [
    ("scrot", "wall_ms", "scrot -o f.png, whole process"),
    ("maim", "wall_ms", "maim f.png, whole process"),
    ("flameshot", "map_ms", "flameshot gui -> overlay mapped"),
    ("flameshot", "settled_ms", "flameshot gui -> overlay settled"),
    ("flameshot", "cancel_to_gone_ms", "flameshot, Esc -> overlay gone"),
    ("ksnip", "map_ms", "ksnip -f -> editor mapped"),
    ("ksnip", "settled_ms", "ksnip -f -> editor settled"),
    ("ksnip", "cancel_to_gone_ms", "ksnip, close -> editor gone"),
    ("dornak-overlay", "map_ms", "dornak area key -> overlay mapped"),
    ("dornak-overlay", "settled_ms", "dornak area key -> overlay settled"),
    ("dornak-overlay", "cancel_to_gone_ms", "dornak overlay, Esc -> gone"),
    ("dornak-editor", "map_ms", "dornak full-screen key -> editor mapped"),
    ("dornak-editor", "settled_ms", "dornak full-screen key -> editor settled"),
    ("dornak-editor", "cancel_to_gone_ms", "dornak editor, Esc (copies) -> gone"),
    ("standin", "map_ms", "stand-in key -> window mapped"),
    ("standin", "settled_ms", "stand-in key -> window settled"),
    ("standin", "cancel_to_gone_ms", "stand-in, Esc -> window gone"),
    ("dornak-file", "map_ms", "dornak full-screen key -> PNG file complete"),
]


def timed(runs, metric):
    return [r[metric] for r in runs if r.get("run") != "w" and r.get("status") == "ok" and r.get(metric, -1) >= 0]


def report(results):
    lines = [f"{'case':48} {'size':10} {'n':>3} {'min':>8} {'median':>8} {'max':>8} {'first':>8}  (ms)"]
    for size_name, size in results["sizes"].items():
        for case, metric, label in LABELS:
            values = timed(size["cases"].get(case, []), metric)
            if not values:
                continue
            warm = [r.get(metric, -1) for r in size["cases"][case] if r.get("run") == "w"]
            first = f"{warm[0]:8.0f}" if warm and warm[0] >= 0 else f"{'-':>8}"
            lines.append(f"{label:48} {size_name:10} {len(values):3d} {min(values):8.0f} "
                         f"{statistics.median(values):8.0f} {max(values):8.0f} {first}")
    lines.append("")
    lines.append(f"{'memory (MiB; RSS / PSS / USS, all processes)':48} {'size':10} {'idle':>18} {'overlay open':>18} "
                 f"{'editor open':>18} {'after':>18} {'idle CPU':>9}")
    for size_name, size in results["sizes"].items():
        for program, memory in size["memory"].items():
            def cell(key):
                m = memory.get(key)
                return f"{m['rss'] / 1024:.0f} / {m['pss'] / 1024:.0f} / {m['uss'] / 1024:.0f}" if m else "-"
            cpu = f"{memory['idle_cpu_ms']:.0f} ms" if "idle_cpu_ms" in memory else "-"
            lines.append(f"{program:48} {size_name:10} {cell('idle'):>18} {cell('open'):>18} {cell('editor'):>18} "
                         f"{cell('after'):>18} {cpu:>9}")
    ratios = []
    for size_name, size in results["sizes"].items():
        for ours, peer, what in (("dornak-overlay", "flameshot", "overlay / flameshot gui"),
                                 ("standin", "flameshot", "stand-in / flameshot gui"),
                                 ("dornak-editor", "ksnip", "editor / ksnip -f")):
            a = median(timed(size["cases"].get(ours, []), "settled_ms"))
            b = median(timed(size["cases"].get(peer, []), "settled_ms"))
            if a and b:
                ratios.append(f"  {size_name:10} {what:28} settled {a:6.0f} / {b:6.0f} ms = {a / b:.2f}")
        a = median(timed(size["cases"].get("dornak-file", []), "map_ms"))
        b = median(timed(size["cases"].get("scrot", []), "wall_ms"))
        if a and b:
            ratios.append(f"  {size_name:10} {'PNG file / scrot':28}         {a:6.0f} / {b:6.0f} ms = {a / b:.2f}")
    if ratios:
        lines += ["", "ratios of medians (ours / reference, the same run):", *ratios]
    for size_name, size in results["sizes"].items():
        for case, rows in size.get("stages", {}).items():
            if not rows:
                continue
            first = size.get("first_stages", {}).get(case, {})
            lines += ["", f"{case} at {size_name}: stages, median ms since the trigger's fork "
                          "(ms since the one before), and the warm-up's (the first capture after the start)"]
            previous = 0.0
            for name, ms, count in rows:
                warm = f"{first[name]:8.1f}" if name in first else f"{'-':>8}"
                lines.append(f"  {name:28} {ms:8.1f} {ms - previous:+8.1f}   ({count} runs)   first {warm}")
                previous = ms
    notes = [f"{name}: {n}" for name, size in results["sizes"].items() for n in size["notes"]] + results["notes"]
    if notes:
        lines += ["", "notes:", *[f"  {n}" for n in notes]]
    return "\n".join(lines)


def host():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 "?")
    memory = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemTotal"))
    return f"{os.cpu_count()} cores, {model}, {memory / 1048576:.0f} GiB"


def options(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=5, help="timed runs per case, after one warm-up (default 5)")
    parser.add_argument("--sizes", default="1080,5k", help="1080, 1440, 4k, 5k or WxH[@S], comma-separated")
    parser.add_argument("--cases", default=",".join(ALL_CASES), help="comma list of " + ", ".join(ALL_CASES))
    parser.add_argument("--install-peers", action="store_true", help="apt-get install missing peers")
    parser.add_argument("--idle", type=float, default=60, help="idle seconds before the captures (default 60)")
    parser.add_argument("--after", type=float, default=60, help="seconds after the last capture (default 60)")
    parser.add_argument("--quiet", type=int, default=0, help="painting pause that ends 'settled', ms")
    parser.add_argument("--build", help="a build folder to use as it is (default: build-bench, built here)")
    parser.add_argument("-o", dest="output", help="write every figure as JSON to this file")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, pictures)")
    parser.add_argument("--jobs", type=int, default=3, help="build jobs (default 3)")
    args = parser.parse_args(argv)
    args.sizes = args.sizes.split(",")
    args.cases = args.cases.split(",")
    unknown = set(args.cases) - set(ALL_CASES)
    if unknown or args.n < 1:
        parser.error(f"unknown case {', '.join(sorted(unknown))}" if unknown else "-n wants a positive number")
    return args


def main(argv=None):
    args = options(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    wanted_peers = [c for c in args.cases if c in PEERS]
    if args.install_peers:
        try:
            peers.install(wanted_peers)
        except (RuntimeError, subprocess.CalledProcessError) as error:
            sys.exit(f"peer harness: the peers could not be installed: {error}")
    for peer in peers.missing(wanted_peers):
        args.cases.remove(peer)
        print(f"peer harness: {peer} is not installed; its case is left out (--install-peers installs it)")
    if args.build:
        build = Path(args.build).resolve()
    else:
        targets = ["window_timer"]
        if any(c.startswith("dornak") for c in args.cases):
            targets += ["dornak", "file_marker"]
        print(f"peer harness: building {', '.join(targets)} in build-bench", flush=True)
        build = dornak.build(targets, args.jobs)
    args.dornak = str(dornak.binary(build))
    args.work = tempfile.mkdtemp(prefix="dornak-peer-bench-")
    load = os.getloadavg()[0]
    bench = Bench(args, str(build / "bench" / "window_timer"), build)
    try:
        results = bench.run()
    finally:
        if args.keep:
            print(f"peer harness: work folder kept: {args.work}")
        else:
            shutil.rmtree(args.work, ignore_errors=True)
    results.update(host=host(), load=[load, os.getloadavg()[0]],
                   versions={p: peers.version(p) for p in ["scrot", "maim", "flameshot", "ksnip", "xvfb", "openbox"]})
    print()
    print(f"peer harness: Xvfb + openbox + own session bus, software rendering; {args.n} timed runs after 1 warm-up "
          f"('first' is the warm-up: the first capture after the start)")
    print(f"host: {results['host']}; load average {load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
    print("versions: " + ", ".join(f"{k} {v}" for k, v in results["versions"].items()))
    print()
    print(report(results))
    if args.output:
        Path(args.output).write_text(json.dumps(results, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
