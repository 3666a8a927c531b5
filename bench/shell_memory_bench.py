"""Resident memory after start-up: the program (bench_shell_startup --stay, which runs the real
start-up) beside a bare WebKitGTK window loading a one-line page (bench_shell_bare_window
--stay). Each is started, left 2 s after its first frame, and measured as the sum of VmRSS of
its whole process tree (the program and its WebKit web, network and GPU processes). Needs a
display (run it through tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_memory_bench.py BUILD [RUNS]"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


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


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss_mib(root):
    tree = children_of()
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss_kib(pid)
        todo.extend(tree.get(pid, []))
    return total / 1024


def measure(command, env):
    process = subprocess.Popen(command + ["--stay"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    line = process.stdout.readline()
    if line.strip() != b"ready":
        raise SystemExit(f"{command[0]} did not reach its first frame")
    time.sleep(2.0)
    mib = tree_rss_mib(process.pid)
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    return mib


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = Path(tempfile.mkdtemp(prefix="quillbay-memory-bench."))
    try:
        home = work / "home"
        home.mkdir()
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
                   LC_ALL="C.UTF-8", NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        if os.geteuid() == 0:
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        ours, bare = [], []
        for _ in range(runs):
            ours.append(measure([str(build / "bench" / "bench_shell_startup")], env))
            bare.append(measure([str(build / "bench" / "bench_shell_bare_window")], env))
        m_ours, m_bare = statistics.median(ours), statistics.median(bare)
        print(f"resident memory after start-up, median of {runs}: program {m_ours:.1f} MiB, "
              f"bare window {m_bare:.1f} MiB, difference {m_ours - m_bare:+.1f} MiB "
              f"(program {min(ours):.1f}..{max(ours):.1f}, bare {min(bare):.1f}..{max(bare):.1f})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
