#!/usr/bin/python3
"""The benchmark table: Dornak against the tools people use today, every row a ratio of medians
measured in the same run, at 1920x1080 and 5120x2880.

    bench/table.py [-n N] [--sizes 1080,5k]

Builds Dornak in release mode (build-bench), then runs
  bench/overlay-peer-bench.sh   hot key -> overlay painted (Flameshot), full-screen hot key ->
                                editor painted (ksnip), memory with the overlay open (Flameshot)
  bench/delivery-bench.sh       full screen to a PNG file (scrot)
  bench/idle_bench.py           idle memory and processor time (the Flameshot daemon)
and prints their figures as one Markdown table (lower is better everywhere; a ratio below 1 means
Dornak is faster or smaller). The raw output of each part is kept in build-bench/table/.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "build-bench", "table")


def run(name, command, env=None, only=()):
    """Runs one part, shows its output as it comes and keeps it; the output. A part left out is
    read from what an earlier run kept."""
    if name not in only:
        with open(os.path.join(OUT, f"{name}.txt")) as f:
            return f.read()
    print(f"== {name}: {' '.join(command)}", flush=True)
    lines = []
    with subprocess.Popen(command, cwd=ROOT, env=dict(os.environ, **(env or {})), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True) as process:
        for line in process.stdout:
            sys.stdout.write(line)
            lines.append(line)
    text = "".join(lines)
    with open(os.path.join(OUT, f"{name}.txt"), "w") as f:
        f.write(text)
    return text


def harness_rows(text):
    """{(label, size): median} of the shared harness's table."""
    rows = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 7 and re.fullmatch(r"\d+x\d+", parts[-6]) and parts[-5].isdigit():
            rows[(" ".join(parts[:-6]), parts[-6])] = float(parts[-3])
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=5)
    parser.add_argument("--sizes", default="1080,5k")
    parser.add_argument("--only", default="overlay-editor,file,idle",
                        help="parts to run; the others are read from the output an earlier run kept")
    args = parser.parse_args()
    only = args.only.split(",")
    os.makedirs(OUT, exist_ok=True)
    subprocess.run(["cmake", "-S", ".", "-B", "build-bench", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DDORNAK_FRONTEND=ON", "-DDORNAK_TRACE=ON"], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "build-bench", "--target", "dornak", "file_marker"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    binary = os.path.join(ROOT, "build-bench", "src", "app", "dornak")
    common = ["-n", str(args.n), "--sizes", args.sizes]

    overlay = run("overlay-editor", ["bash", "bench/overlay-peer-bench.sh", *common], env={
        "DORNAK_BIN": binary, "OVERLAY_BENCH_SKIP": "scrot,maim,flameshot-nodaemon",
        "DORNAK_EDITOR_TRIGGER": "xdotool key ctrl+shift+1", "DORNAK_EDITOR_WAIT_WINDOW": "^Dornak$",
        # The window manager's close: Esc would copy the capture first, which takes seconds at 5K.
        "DORNAK_EDITOR_CANCEL": "xdotool key alt+F4"}, only=only)
    delivery = run("file", ["bash", "bench/delivery-bench.sh", *common], only=only)
    sizes = {"1080": "1920x1080", "1440": "2560x1440", "4k": "3840x2160", "5k": "5120x2880"}
    # By its own interpreter line: it needs Debian's python3 with PyGObject, which another python3
    # that runs this table may lack.
    idle = run("idle", ["bench/idle_bench.py", binary, "--sizes",
                        ",".join(sizes.get(s, s.split("@")[0]) for s in args.sizes.split(","))], only=only)

    rows = harness_rows(overlay)
    memory = {m.group(1): float(m.group(2)) for m in re.finditer(r"^\s+(\d+x\d+): (\d+) MiB median", overlay, re.M)}
    files = {m.group(1): (float(m.group(2)), float(m.group(3)))
             for m in re.finditer(r"^\s+(\S+)\s+dornak\s+([\d.]+) ms\s+scrot\s+([\d.]+) ms", delivery, re.M)}
    idle_rss = {m.group(1): (float(m.group(2)), float(m.group(3)))
                for m in re.finditer(r"^\s+(\S+)\s+idle RSS\s+dornak\s+([\d.]+) MiB\s+flameshot daemon\s+([\d.]+)",
                                     idle, re.M)}
    idle_cpu = {m.group(1): (float(m.group(2)), float(m.group(3)))
                for m in re.finditer(r"^\s+(\S+)\s+idle CPU\s+dornak\s+([\d.]+) ms\s+flameshot daemon\s+([\d.]+)",
                                     idle, re.M)}

    table = ["| Measure | Screen | Dornak | Peer | Ratio |", "|---|---|---|---|---|"]

    def add(measure, size, ours, peer, unit, peer_name):
        if ours is None or peer is None:
            table.append(f"| {measure} | {size} | {'–' if ours is None else f'{ours:.0f} {unit}'} | "
                         f"{peer_name}: {'–' if peer is None else f'{peer:.0f} {unit}'} | not measured |")
            return
        ratio = f"{ours / peer:.2f}" if peer > 0 else "n/a"
        table.append(f"| {measure} | {size} | {ours:.0f} {unit} | {peer_name}: {peer:.0f} {unit} | {ratio} |")

    for size in [sizes.get(s, s.split("@")[0]) for s in args.sizes.split(",")]:
        add("Hot key → overlay painted", size, rows.get(("dornak trigger -> window settled", size)),
            rows.get(("flameshot gui -> overlay settled (daemon up)", size)), "ms", "Flameshot")
        add("Full-screen hot key → editor painted", size, rows.get(("dornak editor trigger -> window settled", size)),
            rows.get(("ksnip -f -> editor settled", size)), "ms", "ksnip")
        ours, peer = files.get(size, (None, None))
        add("Full screen → PNG file", size, ours, peer, "ms", "scrot")
        daemon = rows.get(("flameshot daemon peak RSS after the runs", size))
        client = rows.get(("flameshot gui peak RSS (daemon up)", size))
        add("Peak memory of one capture", size, memory.get(size),
            None if daemon is None or client is None else daemon + client, "MiB", "Flameshot daemon + gui")
        ours, peer = idle_rss.get(size, (None, None))
        add("Idle memory, no window open", size, ours, peer, "MiB", "Flameshot daemon")
        ours, peer = idle_cpu.get(size, (None, None))
        add("Idle CPU over 60 s", size, ours, peer, "ms", "Flameshot daemon")

    host = subprocess.run(["sh", "-c", "nproc; grep -m1 'model name' /proc/cpuinfo | cut -d: -f2; "
                           "free -g | awk '/Mem:/{print $2}'"], capture_output=True, text=True).stdout.split("\n")
    print()
    print(f"Machine: {host[1].strip()}, {host[0]} cores, {host[2]} GiB; Xvfb (software rendering); "
          f"load average at the end {os.getloadavg()[0]:.1f}; medians of {args.n} runs each.")
    print()
    print("\n".join(table))
    with open(os.path.join(OUT, "table.md"), "w") as f:
        f.write("\n".join(table) + "\n")


if __name__ == "__main__":
    main()
