#!/usr/bin/env python3
"""CPU seconds (user + system) that a program under Wine costs, counted honestly: its own process
(every thread), plus the prefix's wineserver, which does much of the work of each system call
for it, plus the prefix's other Wine processes (services.exe, winedevice.exe, ...). The prefix is
$WINEPREFIX; a process belongs to it when its executable is one of Wine's and its environment
names that prefix (native programs started beside it, a broker or a simulator, are not counted).

  wine_cpu.py run CMD [ARGS...]   runs CMD (its output thrown away; it must succeed) and prints
                                  "OWN SERVER OTHERS": the child's CPU from getrusage, the
                                  others' growth from /proc over the run
  wine_cpu.py sample [PID]        prints "PID SERVER OTHERS", the CPU so far of PID (0 without
                                  one), of the wineserver and of the rest; two samples' difference
                                  is the cost over a stretch of a running program

A Wine process that ends during a run takes its CPU since the first look with it; the prefix's
own processes live as long as its persistent wineserver, so this is only ever a program of the
run's own.
"""
import os
import resource
import subprocess
import sys

TICK = os.sysconf("SC_CLK_TCK")
PREFIX = os.environ.get("WINEPREFIX", "")


def prefix_processes():
    """pid -> (CPU seconds so far, is the wineserver) for the prefix's Wine processes."""
    found = {}
    want = ("WINEPREFIX=" + PREFIX).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.path.realpath(f"/proc/{name}/exe")
            if "/wine" not in exe:
                continue
            with open(f"/proc/{name}/environ", "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        found[int(name)] = ((int(fields[11]) + int(fields[12])) / TICK,
                            os.path.basename(exe).startswith("wineserver"))
    return found


def split(processes, own_pid=0):
    own = server = others = 0.0
    for pid, (seconds, is_server) in processes.items():
        if pid == own_pid:
            own += seconds
        elif is_server:
            server += seconds
        else:
            others += seconds
    return own, server, others


def run(command):
    before = prefix_processes()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = prefix_processes()
    own = resource.getrusage(resource.RUSAGE_CHILDREN)
    server = others = 0.0
    for pid, (seconds, is_server) in after.items():
        grown = seconds - before.get(pid, (0.0, False))[0]
        if is_server:
            server += grown
        else:
            others += grown
    print(f"{own.ru_utime + own.ru_stime:.4f} {server:.4f} {others:.4f}")


def main():
    if not PREFIX:
        sys.exit("wine_cpu.py: WINEPREFIX is not set")
    if len(sys.argv) > 2 and sys.argv[1] == "run":
        run(sys.argv[2:])
    elif len(sys.argv) in (2, 3) and sys.argv[1] == "sample":
        own_pid = int(sys.argv[2]) if len(sys.argv) == 3 else 0
        print("{:.2f} {:.2f} {:.2f}".format(*split(prefix_processes(), own_pid)))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
