#!/usr/bin/python3
"""A program's memory as users and the kernel count it, summed over all of its processes (Dornak's
web views and WebKit's network process run in processes of their own):

  RSS  resident pages, each shared page counted in full in every process that maps it (what `top`
       and `ps` show; three WebKit processes count the engine's libraries three times)
  PSS  proportional share: a page shared by n processes counts 1/n in each (the sum over all
       processes of the machine is its memory in use)
  USS  unique set: the pages of the process alone (private clean + private dirty), what the system
       gets back when the program ends

all read from /proc/PID/smaps_rollup, in KiB. A program's processes are its process's descendants
and the members of its session (a program that the harness starts with setsid keeps a helper that
was handed to init there).

    memory.py PID ...       prints RSS, PSS and USS of each PID's program (MiB) and its PSS by process,
                            for a quick look
"""
import os
import sys
from dataclasses import dataclass
from typing import NamedTuple


@dataclass(frozen=True)
class Memory:
    """KiB summed over processes; `processes` says over how many."""

    rss: int = 0
    pss: int = 0
    uss: int = 0
    processes: int = 0
    # Private anonymous pages (heap, canvases, image buffers): unlike PSS and USS, this does not move
    # when other programs start or end that map the same libraries.
    anon: int = 0

    def __add__(self, other):
        return Memory(self.rss + other.rss, self.pss + other.pss, self.uss + other.uss,
                      self.processes + other.processes, self.anon + other.anon)

    def mib(self):
        return {"rss": self.rss / 1024, "pss": self.pss / 1024, "uss": self.uss / 1024, "processes": self.processes,
                "anon": self.anon / 1024}

    def __str__(self):
        return f"RSS {self.rss / 1024:.0f} / PSS {self.pss / 1024:.0f} / USS {self.uss / 1024:.0f} MiB " \
               f"({self.processes} processes)"


def parse_rollup(text):
    """Memory of one process from the text of its smaps_rollup."""
    fields = {}
    for line in text.splitlines():
        name, sep, rest = line.partition(":")
        parts = rest.split()
        if sep and len(parts) == 2 and parts[1] == "kB":
            fields[name] = int(parts[0])
    if "Rss" not in fields:
        return Memory()
    return Memory(fields["Rss"], fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
                  1, fields.get("Anonymous", 0))


def of_process(pid):
    """Memory of one process, or nothing for a process that is gone (or a zombie)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return parse_rollup(f.read())
    except (OSError, ValueError):
        return Memory()


def of_processes(pids):
    total = Memory()
    for pid in sorted(set(pids)):
        total += of_process(pid)
    return total


class Process(NamedTuple):
    state: str  # "Z" for a zombie
    parent: int
    session: int
    cpu_ticks: int  # user and system time so far, in clock ticks


def process_table():
    """{pid: Process} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            table[int(entry)] = Process(fields[0], int(fields[1]), int(fields[3]), int(fields[11]) + int(fields[12]))
    return table


def cpu_seconds(pids):
    """User and system time the processes have used so far."""
    table = process_table()
    return sum(table[p].cpu_ticks for p in pids if p in table) / os.sysconf("SC_CLK_TCK")


def _with_descendants(table, roots):
    found, grew = set(roots), True
    while grew:
        grew = False
        for pid, process in table.items():
            if process.parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def program_processes(pid):
    """The process, its descendants and the other members of its session when it leads one."""
    table = process_table()
    if pid not in table:
        return set()
    roots = {pid}
    if table[pid].session == pid:
        roots |= {p for p, process in table.items() if process.session == pid}
    return _with_descendants(table, roots)


def descendants(pid):
    """The processes below `pid` (not `pid` itself)."""
    return _with_descendants(process_table(), {pid}) - {pid}


def of_program(pid):
    return of_processes(program_processes(pid))


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def by_process(pid):
    """{name: Memory} of the program's processes, those of one name (WebKit's web processes) summed."""
    parts = {}
    for member in sorted(program_processes(pid)):
        name = process_name(member)
        parts[name] = parts.get(name, Memory()) + of_process(member)
    return parts


def pss_by_process(pid):
    """PSS of each of the program's processes by name, as one line: "dornak 60, WebKitWebProces 40"."""
    return ", ".join(f"{name} {memory.pss / 1024:.0f}" for name, memory in by_process(pid).items() if memory.processes)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not all(a.isdigit() for a in sys.argv[1:]):
        sys.exit(__doc__)
    for argument in sys.argv[1:]:
        print(f"{argument}: {of_program(int(argument))}; PSS MiB by process: {pss_by_process(int(argument))}")
