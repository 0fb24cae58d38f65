#!/usr/bin/python3
"""The benchmark table: Dornak against the tools people use today and against its own figures before
use, every row a ratio measured in the same run, at 1920x1080 and 5120x2880, beside the aim it is
held to.

    bench/run table [-n N] [--sizes 1080,5k] [--only peers,memory] [--install-peers]
                    [--idle S] [--after S] [--count N]

Runs (each builds the benchmarks' release build, build-bench)
  bench/peer_bench.py     hot key -> overlay (Flameshot, the stand-in's floor), full-screen hot key
                          -> editor and Esc -> gone (ksnip), full screen -> PNG file (scrot), and
                          RSS / PSS / USS idle, with the overlay and the editor open and --after s
                          after the last capture (the Flameshot daemon, ksnip)
  bench/memory_bench.py   --count captures of each kind (overlays, editors, pins) and the memory
                          --after s later against the memory before them
and prints their figures as one Markdown table (lower is better everywhere; a ratio below 1 means
Dornak is faster or smaller). The raw figures of each part are kept in build-bench/table/ (a part
left out with --only is read from there).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "build-bench" / "table"


def run(name, command, only):
    """Runs one part, its output shown as it comes and kept; its figures (JSON)."""
    figures = OUT / f"{name}.json"
    if name in only:
        print(f"== {name}: {' '.join(command)}", flush=True)
        with open(OUT / f"{name}.txt", "w") as log:
            with subprocess.Popen([sys.executable, *command, "-o", str(figures)], cwd=ROOT, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True) as process:
                for line in process.stdout:
                    sys.stdout.write(line)
                    log.write(line)
        if process.returncode != 0:
            sys.exit(f"table: {name} failed (exit {process.returncode})")
    if not figures.exists():
        sys.exit(f"table: no figures of {name} from an earlier run in {figures}")
    return json.loads(figures.read_text())


def timed(runs, metric):
    return [r[metric] for r in runs if r.get("run") != "w" and r.get("status") == "ok" and r.get(metric, -1) >= 0]


def median(values):
    return statistics.median(values) if values else None


class Table:
    def __init__(self):
        self.rows = ["| Measure | Screen | Dornak | Reference | Ratio | Aim |", "|---|---|---|---|---|---|"]

    def add(self, measure, size, ours, reference, name, unit="ms", aim=""):
        def cell(value):
            return "–" if value is None else f"{value:.0f} {unit}"
        ratio = f"{ours / reference:.2f}" if ours is not None and reference else "–"
        self.rows.append(f"| {measure} | {size} | {cell(ours)} | {name}: {cell(reference)} | {ratio} | {aim} |")

    def add_memory(self, measure, size, ours, reference, name, aim="", beside=""):
        """RSS / PSS / USS beside each other; the ratio of PSS."""
        def cell(m):
            return "–" if not m else f"{m['rss'] / 1024:.0f} / {m['pss'] / 1024:.0f} / {m['uss'] / 1024:.0f} MiB"
        ratio = f"{ours['pss'] / reference['pss']:.2f}" if ours and reference and reference["pss"] else "–"
        self.rows.append(f"| {measure} | {size} | {cell(ours)} | {name}: {cell(reference)}{beside} | {ratio} | {aim} |")


def add(a, b):
    return {k: a[k] + b[k] for k in ("rss", "pss", "uss")} if a and b else None


def peer_rows(table, size, figures, idle, after):
    cases, memory = figures["cases"], figures["memory"]

    def med(case, metric="settled_ms"):
        return median(timed(cases.get(case, []), metric))

    def first(case):
        warm = [r.get("settled_ms", -1) for r in cases.get(case, []) if r.get("run") == "w"]
        return warm[0] if warm and warm[0] >= 0 else None

    table.add("Hot key → overlay settled", size, med("dornak-overlay"), med("flameshot"), "`flameshot gui`",
              aim="≤ 0.5")
    table.add("Stand-in (a bare window showing a screen copy) → settled: the floor", size, med("standin"),
              med("flameshot"), "`flameshot gui`")
    table.add("First overlay after the start against the later ones", size, first("dornak-overlay"),
              med("dornak-overlay"), "median of the later", aim="≤ 1.2")
    table.add("Full-screen hot key → editor settled", size, med("dornak-editor"), med("ksnip"), "`ksnip -f`",
              aim="≤ 0.5")
    slowest = timed(cases.get("dornak-editor", []), "settled_ms")
    table.add("Slowest editor run against the median", size, max(slowest) if slowest else None,
              med("dornak-editor"), "median", aim="≤ 1.5")
    table.add("Esc in the editor (copies) → window gone", size, med("dornak-editor", "cancel_to_gone_ms"),
              med("ksnip", "cancel_to_gone_ms"), "ksnip closed", aim="≤ 100 ms")
    table.add("Full screen → PNG file", size, med("dornak-file", "map_ms"), med("scrot", "wall_ms"), "`scrot`")
    dornak, flameshot, ksnip = memory.get("dornak", {}), memory.get("flameshot", {}), memory.get("ksnip", {})
    table.add_memory("Idle, no window: RSS / PSS / USS", size, dornak.get("idle"), flameshot.get("idle"),
                     "Flameshot daemon", aim="PSS ≤ 3")
    table.add_memory("Overlay open", size, dornak.get("open"), flameshot.get("open"), "Flameshot daemon + gui",
                     aim="PSS ≤ 2")
    table.add_memory("Editor open", size, dornak.get("editor"), ksnip.get("editor"), "ksnip")
    table.add_memory(f"{after} s after the captures above", size, dornak.get("after"), flameshot.get("after"),
                     "Flameshot daemon")
    table.add(f"Idle processor time over {idle} s", size, dornak.get("idle_cpu_ms"),
              flameshot.get("idle_cpu_ms"), "Flameshot daemon")


def memory_rows(table, size, figures, count, after):
    kinds = figures["kinds"]
    peer = kinds.get("flameshot")
    flameshot = f" (Flameshot's daemon: {peer['later']['pss'] / peer['before']['pss']:.2f})" if peer else ""
    for kind, what, beside in (("overlay", "overlays", flameshot),
                               ("editor", "full-screen captures opened in the editor and closed", "")):
        r = kinds.get(kind)
        if r:
            table.add_memory(f"{after:.0f} s after {count} {what}", size, r["later"], r["before"], "before them",
                             aim="PSS ≤ 1.25", beside=beside)
    pins = kinds.get("pins")
    if pins and pins.get("extra"):
        table.add(f"One more pin ({count} open: PSS {pins['open']['pss'] / 1024:.0f} MiB)", size,
                  statistics.median(pins["extra"]) / 1024, figures["image_bytes"] / 1048576, "its image's pixels",
                  unit="MiB", aim="≤ 1.5")
        table.add_memory(f"{after:.0f} s after the {count} pins were closed", size, pins["later"], pins["before"],
                         "before them", aim="PSS ≤ 1.25")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=5, help="timed runs per case (default 5)")
    parser.add_argument("--sizes", default="1080,5k")
    parser.add_argument("--only", default="peers,memory",
                        help="parts to run; the others are read from the figures an earlier run kept")
    parser.add_argument("--install-peers", action="store_true", help="apt-get install missing peers")
    parser.add_argument("--idle", default="60", help="idle seconds before the captures (default 60)")
    parser.add_argument("--after", default="60", help="seconds after the last capture (default 60)")
    parser.add_argument("--count", default="20", help="captures of each kind in the memory part (default 20)")
    args = parser.parse_args()
    only = args.only.split(",")
    OUT.mkdir(parents=True, exist_ok=True)
    load = os.getloadavg()[0]
    peer_args = ["bench/peer_bench.py", "-n", str(args.n), "--sizes", args.sizes, "--idle", args.idle,
                 "--after", args.after] + (["--install-peers"] if args.install_peers else [])
    peers = run("peers", peer_args, only)
    memory = run("memory", ["bench/memory_bench.py", "--sizes", args.sizes, "--count", args.count, "--after",
                            args.after], only)

    table = Table()
    for size in peers["sizes"]:
        peer_rows(table, size, peers["sizes"][size], f"{peers['idle']:.0f}", f"{peers['after']:.0f}")
        if size in memory["sizes"]:
            memory_rows(table, size, memory["sizes"][size], memory["count"], memory["after"])
    loads = [load, *peers.get("load", []), os.getloadavg()[0]]
    print()
    print(f"Machine: {peers.get('host', '?')}; Xvfb (software rendering); load average from {min(loads):.1f} to "
          f"{max(loads):.1f}; medians of {peers['n']} runs each after a warm-up (the first capture after the start).")
    print("Memory: RSS / PSS / USS summed over all of a program's processes; ratios of PSS.")
    print()
    print("\n".join(table.rows))
    (OUT / "table.md").write_text("\n".join(table.rows) + "\n")


if __name__ == "__main__":
    main()
