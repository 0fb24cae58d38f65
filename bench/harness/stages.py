"""Where a run's time goes: the stage instants that a DORNAK_TRACE=ON build writes to its standard
output ("trace <stage> <ms since the epoch>", from the core and, through the web view's console,
from the page), each placed on the run's own clock, which starts at the trigger's fork
(window_timer's fork_epoch_ms), beside the harness's own instants: the window's map, its first
paint and its last ("settled")."""
import re
import statistics

MARK = re.compile(r"trace (\S+) (\d+(?:\.\d+)?)")


def read_marks(path):
    """[(stage, epoch ms)] in the order written."""
    try:
        with open(path, errors="replace") as f:
            return [(m.group(1), float(m.group(2))) for m in map(MARK.search, f) if m]
    except OSError:
        return []


AFTER_GONE_MS = 5000  # what a run still does once its window is gone (a copy that follows a hide)


def run_marks(runs, marks):
    """For each run, {stage: ms since its fork}: the first instant of each stage from the run's fork
    until the next run's, and at most AFTER_GONE_MS after its window went (a second display's marks
    come later and do not count, nor those of a case that follows)."""
    forks = [run["fork_epoch_ms"] for run in runs]
    out = []
    for i, fork in enumerate(forks):
        end = forks[i + 1] if i + 1 < len(forks) else float("inf")
        if runs[i].get("gone_ms", -1) >= 0:
            end = min(end, fork + runs[i]["gone_ms"] + AFTER_GONE_MS)
        stages = {}
        for name, at in marks:
            if fork <= at < end:
                stages.setdefault(name, at - fork)
        run = runs[i]
        for name, key in (("map", "map_ms"), ("first-paint", "first_paint_ms"), ("settled", "settled_ms")):
            if run.get(key, -1) >= 0:
                stages[name] = run[key]
        out.append(stages)
    return out


def breakdown(runs, marks):
    """[(stage, median ms since the fork, over how many runs)] of the timed runs (the warm-up left
    out), in the order of their medians."""
    timed = [r for r in runs if r.get("run") != "w" and r.get("status") == "ok"]
    per_stage = {}
    for stages in run_marks(timed, marks):
        for name, ms in stages.items():
            per_stage.setdefault(name, []).append(ms)
    rows = [(name, statistics.median(values), len(values)) for name, values in per_stage.items()]
    return sorted(rows, key=lambda row: row[1])


def warm_up(runs, marks):
    """{stage: ms since the fork} of the warm-up run (the first capture after the start), or {}."""
    placed = run_marks(runs, marks)  # each run bounded by the next one's fork
    warm = [i for i, r in enumerate(runs) if r.get("run") == "w" and r.get("status") == "ok"]
    return placed[warm[0]] if warm else {}
