#!/usr/bin/python3
"""The summary of bench/overlay-peer-bench.sh: ratios against Flameshot measured in the same run,
the stand-in's floor, the memory with the overlay open, and where each run's time went.

    overlay_summary.py RAW.tsv MEMORY TRACE [--standin]

RAW.tsv is the shared harness's raw table (-o), MEMORY the lines "WxH rss_kib" that the cancel
command wrote with the overlay open, TRACE Dornak's standard output (a build with DORNAK_TRACE=ON): lines
"size WxH" at each start and "trace <stage> <ms since the epoch>" from the core and (through the
web view's console) from the page.

The breakdown of one run, from the fork of the trigger (the harness's clock) to the last paint:
  key       the trigger's start and the hot key's way into the capture job
  grab      the screen copied (MIT-SHM) into an image
  encode    the frozen image made ready for the page (stored; no longer encoded: the page takes
            the pixels from shared memory)
  arm       stored, the window armed on the main thread, the page told
  info      "overlay_info" answered
  transfer  the frozen image's pixels (or PNG bytes) in the page
  decode    drawn into the page's canvas (or the PNG decoded)
  render    the surface rendered until "overlay_ready" goes out
  show      the core shows the window until its MapNotify
  paint1    from the MapNotify to the window's first paint (DAMAGE)
  paint     from the first paint to the last ("settled")
The harness's times are anchored to the trace by the window's MapNotify, which both the harness
and bench/map_probe.c see.
"""
import argparse
import re
import statistics
import sys
from collections import defaultdict

STAGES = [
    ("key", None, "overlay-start"),
    ("grab", "overlay-start", "overlay-grabbed"),
    ("encode", "overlay-grabbed", "overlay-stored"),
    ("arm", "overlay-stored", "page-arm"),
    ("info", "page-arm", "page-info"),
    ("transfer", "page-info", "page-bytes"),
    ("decode", "page-bytes", "page-decoded"),
    ("render", "page-decoded", "page-ready"),
    ("show", "page-ready", "map"),
    ("paint1", "map", "first-paint"),
    ("paint", "first-paint", None),
]


def read_raw(path):
    """{(size, case, metric): [values of the timed runs]} and {(size, case, metric): {run: value}}."""
    timed, every = defaultdict(list), defaultdict(dict)
    with open(path) as f:
        next(f, None)
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            size, case, metric, run, value = parts
            try:
                number = float(value)
            except ValueError:
                continue
            every[(size, case, metric)][run] = number
            if run != "w" and number >= 0:
                timed[(size, case, metric)].append(number)
    return timed, every


def median(values):
    return statistics.median(values) if values else None


def read_trace(path):
    """{size: [run marks {stage: ms}, …]} in the order of the runs."""
    runs = defaultdict(list)
    size = None
    mark = re.compile(r"trace (\S+) (\d+(?:\.\d+)?)")
    try:
        lines = open(path, errors="replace").read().splitlines()
    except OSError:
        return runs
    for line in lines:
        if line.startswith("size "):
            size = line.split()[1]
            continue
        found = mark.search(line)
        if not found or size is None:
            continue
        name, ms = found.group(1), float(found.group(2))
        if name == "overlay-start":
            runs[size].append({})
        if not runs[size]:
            continue
        marks = runs[size][-1]
        if name == "map-x":
            # The anchor: the first map once the page has reported ready (the probe sees every
            # window's map, the page's mark has whole milliseconds).
            if "page-ready" in marks and ms >= marks["page-ready"] - 1:
                marks.setdefault("map", ms)
            continue
        # The first of each stage counts (a second display's marks come later).
        marks.setdefault(name, ms)
    return runs


def breakdown(marks, map_ms, first_ms, settled_ms):
    """The stages of one run in ms, or None when a mark is missing."""
    if "map" not in marks:
        return None
    fork = marks["map"] - map_ms
    at = dict(marks, fork=fork, settled=fork + settled_ms)
    at["first-paint"] = fork + first_ms
    out = {}
    for name, begin, end in STAGES:
        begin = begin or "fork"
        end = end or "settled"
        if begin not in at or end not in at:
            return None
        out[name] = at[end] - at[begin]
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("memory")
    parser.add_argument("trace")
    parser.add_argument("--standin", action="store_true")
    args = parser.parse_args()
    timed, every = read_raw(args.raw)
    sizes = sorted({key[0] for key in timed if key[0] != "-"}, key=lambda s: int(s.split("x")[0]))

    print()
    print("Overlay against Flameshot, medians of the same run (ms; ratio = ours / Flameshot's):")
    for size in sizes:
        fs_map, fs_settled = (median(timed[(size, "flameshot", m)]) for m in ("map_ms", "settled_ms"))
        rows = [("dornak", "dornak")]
        if args.standin:
            rows.append(("stand-in (floor)", "dornak-editor"))
        for label, case in rows:
            ours_map, ours_settled = (median(timed[(size, case, m)]) for m in ("map_ms", "settled_ms"))
            if ours_settled is None or not fs_settled:
                continue
            print(f"  {size} {label:17} mapped {ours_map:6.0f} settled {ours_settled:6.0f}   "
                  f"flameshot mapped {fs_map:6.0f} settled {fs_settled:6.0f}   "
                  f"ratio settled {ours_settled / fs_settled:.2f} mapped {ours_map / fs_map:.2f}")

    memory = defaultdict(list)
    try:
        for line in open(args.memory):
            parts = line.split()
            if len(parts) == 2 and parts[1].isdigit():
                memory[parts[0]].append(int(parts[1]))
    except OSError:
        pass
    print()
    print("Dornak with the overlay open, all its processes (median of the runs, MiB):")
    for size in sorted(memory, key=lambda s: int(s.split("x")[0])):
        values = sorted(memory[size])
        print(f"  {size}: {median(values) / 1024:.0f} MiB median over {len(values)} runs "
              f"({values[0] / 1024:.0f} to {values[-1] / 1024:.0f})")
    print("Flameshot's peak (daemon's VmHWM after the runs + the gui client's peak) and the ratio:")
    for size in sizes:
        daemon = median(timed[(size, "flameshot", "daemon_after_hwm_kib")])
        client = median(timed[(size, "flameshot", "maxrss_kib")])
        ours = median(memory.get(size, []))
        if daemon is None or client is None:
            continue
        peak = (daemon + client) / 1024
        ratio = f"{ours / 1024 / peak:.2f}" if ours else "n/a"
        print(f"  {size}: flameshot {peak:.0f} MiB, ratio {ratio}")

    runs = read_trace(args.trace)
    print()
    print("Where the time goes (medians per stage over the timed runs, ms; see overlay_summary.py):")
    print("  " + f"{'size':10}" + "".join(f"{name:>9}" for name, _, _ in STAGES) + f"{'settled':>9}")
    for size in sizes:
        maps = every.get((size, "dornak", "map_ms"), {})
        settled = every.get((size, "dornak", "settled_ms"), {})
        first = every.get((size, "dornak", "first_paint_ms"), {})
        tags = [tag for tag in maps if tag in settled and tag in first]  # the harness's order: w, 1, 2, …
        stages = defaultdict(list)
        totals = []
        for tag, marks in zip(tags, runs.get(size, [])):
            if tag == "w" or settled[tag] < 0:
                continue
            parts = breakdown(marks, maps[tag], first[tag], settled[tag])
            if parts is None:
                continue
            for name, value in parts.items():
                stages[name].append(value)
            totals.append(settled[tag])
        if not totals:
            print(f"  {size:10} no complete trace")
            continue
        print("  " + f"{size:10}" + "".join(f"{median(stages[name]):9.0f}" for name, _, _ in STAGES)
              + f"{median(totals):9.0f}  ({len(totals)} runs)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
