"""Memory after start-up, per process: the program (bench_shell_startup --stay in the program's
folder, which runs the real start-up and starts the sidecar beside it) beside a bare WebKitGTK
window loading a one-line page (bench_shell_bare_window --stay), once with WebKit's defaults and
once with the two engine settings the program chooses for itself (--like-program: no GPU
compositing, the document-viewer cache model). Within each repetition the three run in turn, so
that what else runs on the machine weighs on each alike. Each is started, left 2 s after its first
frame (and until the program's sidecar is up), and every process of its tree is measured:

  RSS  resident memory, which counts a shared library in full in every process that maps it;
  USS  private memory (Private_Clean + Private_Dirty), what ending that process alone gives back;
  PSS  proportional set size, which shares shared pages out among the processes mapping them, and
       so moves with whatever else on the machine maps the same libraries.

Prints the median of each figure per process (UI, web, network; the sidecar on its own line) and
the window's total without the sidecar. Stops when the program ran without its sidecar.
Needs a display (run it through tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_memory_bench.py BUILD [RUNS]"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from shell_bench_home import check_sidecar_started, private_home, program_command

# Process names (/proc/PID/comm, at most 15 characters) and the line each is shown on.
ROLES = {"WebKitWebProces": "web process", "WebKitNetworkPr": "network process", "sidecar": "sidecar"}
ORDER = ["UI process", "web process", "network process", "sidecar"]
FIGURES = ("rss", "uss", "pss")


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


def process_kib(pid):
    """{"rss", "uss", "pss"} of one process in KiB, or None once it has ended."""
    fields = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if rest.strip().endswith("kB"):
                fields[name] = int(rest.split()[0])
    except OSError:
        return None
    return {"rss": fields.get("Rss", 0), "pss": fields.get("Pss", 0),
            "uss": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)}


def tree_processes(root):
    """[(role, pid)] of the process tree under root; root is the UI process."""
    tree = children_of()
    found = []
    todo = [root]
    while todo:
        pid = todo.pop()
        if pid == root:
            role = "UI process"
        else:
            try:
                comm = Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            role = ROLES.get(comm, f"other ({comm})")
        found.append((role, pid))
        todo.extend(tree.get(pid, []))
    return found


def measure(command, env, wants_sidecar):
    """{role: {figure: MiB}} of one run; processes of the same role are added up."""
    with tempfile.TemporaryFile() as stderr:
        process = subprocess.Popen(command + ["--stay"], env=env, stdout=subprocess.PIPE,
                                   stderr=stderr, start_new_session=True)
        try:
            line = process.stdout.readline()
            if line.strip() != b"ready":
                raise SystemExit(f"{command[0]} did not reach its first frame")
            time.sleep(2.0)
            deadline = time.monotonic() + 30
            while wants_sidecar and not any(r == "sidecar" for r, _ in tree_processes(process.pid)):
                stderr.seek(0)
                check_sidecar_started(command, stderr.read())
                if time.monotonic() > deadline:
                    raise SystemExit(f"{command[0]}: no sidecar process 30 s after the first frame")
                time.sleep(0.1)
            result = {}
            for role, pid in tree_processes(process.pid):
                kib = process_kib(pid)
                if kib is None:
                    continue
                into = result.setdefault(role, dict.fromkeys(FIGURES, 0.0))
                for figure in FIGURES:
                    into[figure] += kib[figure] / 1024
            stderr.seek(0)
            check_sidecar_started(command, stderr.read())
            return result
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def line(name, values):
    """One row: the medians of RSS, USS and PSS with their ranges."""
    parts = []
    for figure in FIGURES:
        column = [v[figure] for v in values]
        parts.append(f"{figure.upper()} {statistics.median(column):6.1f} "
                     f"({min(column):.1f}..{max(column):.1f})")
    return f"    {name:<26} " + "   ".join(parts)


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = program_command(build)
    bare = [str(build / "bench" / "bench_shell_bare_window")]
    kinds = {"program": program, "bare window, WebKit's defaults": bare,
             "bare window, the program's engine settings": bare + ["--like-program"]}
    with private_home("quillbay-memory-bench.") as (_, env):
        runs_of = {name: [] for name in kinds}
        for _ in range(runs):
            for name, command in kinds.items():
                runs_of[name].append(measure(command, env, wants_sidecar=command is program))
    print(f"memory after start-up, MiB, median (min..max) of {runs} runs, the three in turn each run:")
    for name, results in runs_of.items():
        print(f"  {name}:")
        roles = sorted({r for result in results for r in result},
                       key=lambda r: (ORDER.index(r) if r in ORDER else len(ORDER), r))
        for role in roles:
            print(line(role, [result.get(role, dict.fromkeys(FIGURES, 0.0)) for result in results]))
        window = [{f: sum(v[f] for r, v in result.items() if r != "sidecar") for f in FIGURES}
                  for result in results]
        print(line("window (all but sidecar)", window))


if __name__ == "__main__":
    main()
