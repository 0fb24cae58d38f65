#!/usr/bin/python3
"""The peer harness's own checks: memory summed over the right processes and read the kernel's way,
stage instants placed on the right run, and one whole small run of the harness from the tree alone
(a private session, the stand-in, Dornak's overlay, editor and saved file) with every run timed and
every memory figure present.

    harness_tests.py BUILD_DIR     (a build folder holding dornak and window_timer)
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from harness.memory import Memory, of_process, parse_rollup, program_processes  # noqa: E402
from harness.stages import breakdown, run_marks, warm_up  # noqa: E402

BUILD = None

ROLLUP = """55d0c8a4f000-7ffc1d5fe000 ---p 00000000 00:00 0                          [rollup]
Rss:              153520 kB
Pss:               61234 kB
Pss_Dirty:         40000 kB
Shared_Clean:      90000 kB
Shared_Dirty:       1000 kB
Private_Clean:      2520 kB
Private_Dirty:     60000 kB
Referenced:       150000 kB
Anonymous:         58000 kB
Swap:                  0 kB
"""


def wait_for(what, probe, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not (value := probe()):
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)
    return value


class MemoryFigures(unittest.TestCase):
    def test_rollup_gives_rss_pss_and_the_private_pages_as_uss(self):
        cases = [(ROLLUP, Memory(153520, 61234, 62520, 1, 58000)),
                 ("", Memory()),  # a process that went while it was read
                 ("Rss: 10 kB\nPss: 4 kB\n", Memory(10, 4, 0, 1))]
        for text, expected in cases:
            with self.subTest(text=text[:20]):
                self.assertEqual(parse_rollup(text), expected)

    def test_private_memory_of_a_process_counts_in_its_uss(self):
        script = "b = bytearray(64 << 20); print('ready', flush=True); import time; time.sleep(60)"
        with subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True) as process:
            try:
                self.assertEqual(process.stdout.readline().strip(), "ready")
                memory = of_process(process.pid)
                self.assertGreaterEqual(memory.uss, 64 << 10)
                self.assertGreaterEqual(memory.rss, memory.pss)
                self.assertGreaterEqual(memory.pss, memory.uss)
            finally:
                process.kill()

    def test_a_program_is_its_descendants_and_what_it_left_in_its_session(self):
        # A program in a session of its own whose child hands a grandchild to init (as a helper
        # process that daemonises does), and a child that starts a session of its own (a web
        # process's launcher may): both count, a process beside the program does not.
        script = ("import os, subprocess, sys, time\n"
                  "if os.fork() == 0:\n"
                  "    subprocess.Popen(['sleep', '60'])\n"
                  "    os._exit(0)\n"
                  "subprocess.Popen(['sleep', '61'], start_new_session=True)\n"
                  "time.sleep(60)\n")
        beside = subprocess.Popen(["sleep", "62"])
        program = subprocess.Popen([sys.executable, "-c", script], start_new_session=True)
        try:
            def commands():
                found = {}
                for pid in program_processes(program.pid):
                    try:
                        found[pid] = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
                    except OSError:
                        pass
                return found
            found = wait_for("the program's sleeps", lambda: (c := commands()) and
                             {b"60", b"61"} <= {args[1] for args in c.values() if len(args) > 1} and c)
            self.assertIn(program.pid, found)
            self.assertNotIn(beside.pid, found)
        finally:
            for pid in program_processes(program.pid):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
            beside.kill()
            program.wait()
            beside.wait()


class Stages(unittest.TestCase):
    def test_each_run_keeps_the_first_instant_of_each_stage_after_its_own_fork(self):
        runs = [{"run": "w", "status": "ok", "fork_epoch_ms": 1000.0, "map_ms": 50.0, "settled_ms": 90.0},
                {"run": 1, "status": "ok", "fork_epoch_ms": 2000.0, "map_ms": 40.0, "settled_ms": 70.0},
                {"run": 2, "status": "ok", "fork_epoch_ms": 3000.0, "map_ms": 60.0, "settled_ms": -1.0,
                 "gone_ms": 900.0}]
        marks = [("grab", 1010.0), ("grab", 2012.0), ("grab", 2500.0), ("page", 2030.0), ("grab", 3020.0),
                 ("copied", 3950.0), ("next-case", 9000.0)]
        placed = run_marks(runs, marks)
        self.assertEqual(placed[0], {"grab": 10.0, "map": 50.0, "settled": 90.0})
        # The second grab of run 1 (a second display's) does not count; run 2 never settled, copied
        # after its window went, and a later case's marks are not its own.
        self.assertEqual(placed[1], {"grab": 12.0, "page": 30.0, "map": 40.0, "settled": 70.0})
        self.assertEqual(placed[2], {"grab": 20.0, "copied": 950.0, "map": 60.0})
        # The warm-up is left out of the medians; rows come in the order of their instants.
        self.assertEqual(breakdown(runs, marks), [("grab", 16.0, 2), ("page", 30.0, 1), ("map", 50.0, 2),
                                                  ("settled", 70.0, 1), ("copied", 950.0, 1)])
        # The warm-up's own stages stand beside them.
        self.assertEqual(warm_up(runs, marks), {"grab": 10.0, "map": 50.0, "settled": 90.0})
        self.assertEqual(warm_up(runs[1:], marks), {})


class WholeRun(unittest.TestCase):
    def test_the_harness_times_and_measures_dornak_and_the_stand_in_from_the_tree_alone(self):
        # The saved file's case follows how the program writes its files: named once whole.
        with tempfile.TemporaryDirectory() as folder:
            figures = Path(folder) / "figures.json"
            out = subprocess.run([sys.executable, str(HERE.parent / "peer_bench.py"), "-n", "1", "--sizes",
                                  "800x600", "--cases", "standin,dornak,dornak-file", "--idle", "1", "--after", "1",
                                  "--build",
                                  BUILD, "-o", str(figures)], capture_output=True, text=True, timeout=240)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            size = json.loads(figures.read_text())["sizes"]["800x600"]
            self.assertEqual(size["notes"], [], out.stdout)
            for case in ("standin", "dornak-overlay", "dornak-editor", "dornak-file"):
                runs = size["cases"][case]
                self.assertEqual([r["status"] for r in runs], ["ok", "ok"], (case, runs))
                for run in runs:
                    self.assertGreaterEqual(run["settled_ms"], run["map_ms"], (case, run))
                    self.assertGreater(run["map_ms"], 0, (case, run))
                    self.assertGreaterEqual(run["cancel_to_gone_ms"], 0, (case, run))
            memory = size["memory"]["dornak"]
            for moment in ("idle", "open", "editor", "after"):
                m = memory[moment]
                self.assertGreater(m["uss"], 0, (moment, m))
                self.assertGreaterEqual(m["rss"], m["pss"], (moment, m))
                self.assertGreaterEqual(m["pss"], m["uss"], (moment, m))
            # The web views' processes are counted with the program's own.
            self.assertGreaterEqual(memory["idle"]["processes"], 3, memory)
            self.assertIn("dornak area key -> overlay settled", out.stdout)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
