"""Resident memory after start-up: the program (bench_shell_startup --stay, which runs the real
start-up) beside a bare WebKitGTK window loading a one-line page (bench_shell_bare_window
--stay), once with WebKit's defaults and once with the two engine settings the program chooses
for itself (--like-program: no GPU compositing, the document-viewer cache model), which shows
what the program adds beyond what those settings save. Each is started, left 2 s after its
first frame, and measured over its whole process tree (the program and its WebKit web and
network processes) as the sum of resident memory (Rss, which counts a shared library once in
every process that maps it) and of the proportional set size (Pss, which shares such pages out).
Needs a display (run it through tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_memory_bench.py BUILD [RUNS]"""

import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

from shell_bench_home import private_home


def children_of():
    tree = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        tree.setdefault(ppid, []).append(int(entry.name))
    return tree


def rss_pss_kib(pid):
    """Rss and Pss of one process, in KiB."""
    rss = pss = 0
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def tree_mib(root):
    """(Rss, Pss) of the process tree under `root`, in MiB."""
    tree = children_of()
    rss = pss = 0
    todo = [root]
    while todo:
        pid = todo.pop()
        r, p = rss_pss_kib(pid)
        rss, pss = rss + r, pss + p
        todo.extend(tree.get(pid, []))
    return rss / 1024, pss / 1024


def measure(command, env):
    process = subprocess.Popen(command + ["--stay"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    line = process.stdout.readline()
    if line.strip() != b"ready":
        raise SystemExit(f"{command[0]} did not reach its first frame")
    time.sleep(2.0)
    mib = tree_mib(process.pid)
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    return mib


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with private_home("quillbay-memory-bench.") as (_, env):
        program = [str(build / "bench" / "bench_shell_startup")]
        bare = [str(build / "bench" / "bench_shell_bare_window")]
        kinds = {"program": program, "bare window, WebKit's defaults": bare,
                 "bare window, the program's engine settings": bare + ["--like-program"]}
        figures = {name: [] for name in kinds}
        for _ in range(runs):
            for name, command in kinds.items():
                figures[name].append(measure(command, env))
        print(f"memory after start-up, median of {runs} runs (Rss sum / Pss sum):")
        medians = {}
        for name, values in figures.items():
            rss = statistics.median(v[0] for v in values)
            pss = statistics.median(v[1] for v in values)
            medians[name] = (rss, pss)
            spread = f"Rss {min(v[0] for v in values):.1f}..{max(v[0] for v in values):.1f}"
            print(f"  {name}: {rss:.1f} MiB / {pss:.1f} MiB ({spread})")
        ours = medians["program"]
        for name in list(kinds)[1:]:
            print(f"  program minus {name}: Rss {ours[0] - medians[name][0]:+.1f} MiB, "
                  f"Pss {ours[1] - medians[name][1]:+.1f} MiB")


if __name__ == "__main__":
    main()
