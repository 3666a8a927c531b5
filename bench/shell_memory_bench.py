"""Memory after start-up, page idle, per process, beside its floor:

  program  bench_shell_startup --stay in the program's folder: the real start-up, with the
           sidecar beside it
  floor    a bare WebKitGTK window (bench_shell_bare_window --stay --like-program --page
           --answers) that shows the program's own built page (BUILD/ui/dist) with the program's
           engine settings, its start-up calls answered at once with what the program answers:
           what the engine and the page cost, showing the same screen, without the program

Both start signed out (the sign-in form). In every run, once idle, the screen is taken
(ImageMagick's import) and the floor's must equal the program's of the same round to the pixel
(compare): when they differ the bench stops with no figure, since a floor that shows another
screen measures other work.

The two run in turn, each started anew for every run. Each is read once it is idle: after its
first frame (and, for the program, once its sidecar is up), when the processes of its tree have
used less than 1 % of one processor together over a whole second (or after 30 s, which the
output then says). Every process of the tree is measured:

  RSS  resident memory, which counts a shared library in full in every process that maps it;
  USS  private memory (Private_Clean + Private_Dirty), what ending that process alone gives back;
  PSS  proportional set size, which shares shared pages out among the processes mapping them, and
       so moves with whatever else on the machine maps the same libraries.

Prints the median of each figure per process (UI, web, network; the program's sidecar on its own
line, outside the window's total), the program's ratio to the floor for the window and for each
process, and the load average (1 minute) over the runs. Stops when the program ran without its
sidecar. Needs a display (run it through tests/support/with-xvfb.sh) and ImageMagick:

    with-xvfb.sh python3 bench/shell_memory_bench.py BUILD [RUNS]"""

import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

from shell_bench_home import (STATES, check_same_screen, check_sidecar_started, end_group,
                              load_average, page_floor_command, prepare_state, private_home,
                              program_command, screenshot, start_until_ready)

# Process names (/proc/PID/comm, at most 15 characters) and the line each is shown on.
ROLES = {"WebKitWebProces": "web process", "WebKitNetworkPr": "network process", "sidecar": "sidecar"}
ORDER = ["UI process", "web process", "network process", "sidecar"]
FIGURES = ("rss", "uss", "pss")
TICKS = os.sysconf("SC_CLK_TCK")
IDLE_SHARE = 0.01  # of one processor, over IDLE_WINDOW
IDLE_WINDOW = 1.0
IDLE_DEADLINE = 30.0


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


def tree_cpu_seconds(root):
    """The processor time (user + system) used so far by the processes of the tree."""
    total = 0
    for _, pid in tree_processes(root):
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / TICKS


def wait_until_idle(root):
    """Waits until the tree has used less than IDLE_SHARE of a processor over IDLE_WINDOW.
    True when it got there, False at IDLE_DEADLINE."""
    deadline = time.monotonic() + IDLE_DEADLINE
    before = tree_cpu_seconds(root)
    while time.monotonic() < deadline:
        time.sleep(IDLE_WINDOW)
        now = tree_cpu_seconds(root)
        if now - before < IDLE_SHARE * IDLE_WINDOW:
            return True
        before = now
    return False


def measure(command, env, wants_sidecar, png):
    """({role: {figure: MiB}}, idle) of one run; processes of the same role are added up. The
    screen, once idle, goes to `png`."""
    with tempfile.TemporaryFile() as stderr:
        process, _ = start_until_ready(command, env, stderr)
        try:
            deadline = time.monotonic() + IDLE_DEADLINE
            while wants_sidecar and not any(r == "sidecar" for r, _ in tree_processes(process.pid)):
                stderr.seek(0)
                check_sidecar_started(command, stderr.read())
                if time.monotonic() > deadline:
                    raise SystemExit(f"{command[0]}: no sidecar process {IDLE_DEADLINE:.0f} s after "
                                     "the first frame")
                time.sleep(0.1)
            idle = wait_until_idle(process.pid)
            screenshot(png)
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
            return result, idle
        finally:
            end_group(process)


def line(name, values):
    """One row: the medians of RSS, USS and PSS with their ranges."""
    parts = []
    for figure in FIGURES:
        column = [v[figure] for v in values]
        parts.append(f"{figure.upper()} {statistics.median(column):6.1f} "
                     f"({min(column):.1f}..{max(column):.1f})")
    return f"    {name:<26} " + "   ".join(parts)


def ratio_line(name, program, floor):
    """The medians of the program's ratios to the floor, run for run."""
    parts = []
    for figure in FIGURES:
        ratios = [p[figure] / f[figure] for p, f in zip(program, floor) if f[figure] > 0]
        parts.append(f"{figure.upper()} {statistics.median(ratios):.2f}" if ratios else
                     f"{figure.upper()} -")
    return f"    {name:<26} " + "   ".join(parts)


def window_total(result):
    return {f: sum(v[f] for r, v in result.items() if r != "sidecar") for f in FIGURES}


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = program_command(build)
    state = next(iter(STATES))
    with private_home("quillbay-memory-bench.") as (work, home_env):
        env, answers = prepare_state(build, work, home_env, state)
        kinds = {"program": program,
                 "floor: bare window, the program's page and engine settings, calls answered":
                     page_floor_command(build, answers)}
        runs_of = {name: [] for name in kinds}
        not_idle = {name: 0 for name in kinds}
        loads = []
        for run in range(runs):
            screens = []
            for index, (name, command) in enumerate(kinds.items()):
                screens.append(work / f"screen-{run}-{index}.png")
                result, idle = measure(command, env, command is program, screens[-1])
                runs_of[name].append(result)
                not_idle[name] += 0 if idle else 1
            check_same_screen(*screens, f"{state}, run {run + 1}")
            loads.append(load_average())
    print(f"memory after start-up, {state}, page idle, same screen checked by screenshot, MiB, "
          f"median (min..max) of {runs} runs, in turn; "
          f"load average {statistics.median(loads):.2f} ({min(loads):.2f}..{max(loads):.2f})")
    for name, results in runs_of.items():
        note = f" ({not_idle[name]} runs never idle, read after {IDLE_DEADLINE:.0f} s)" \
            if not_idle[name] else ""
        print(f"  {name}:{note}")
        roles = sorted({r for result in results for r in result},
                       key=lambda r: (ORDER.index(r) if r in ORDER else len(ORDER), r))
        for role in roles:
            print(line(role, [result.get(role, dict.fromkeys(FIGURES, 0.0)) for result in results]))
        print(line("window (all but sidecar)", [window_total(result) for result in results]))
    program_runs, floor_runs = runs_of.values()
    print("  program / floor, median of the ratios run for run:")
    print(ratio_line("window (all but sidecar)", [window_total(r) for r in program_runs],
                     [window_total(r) for r in floor_runs]))
    for role in ORDER[:3]:
        empty = dict.fromkeys(FIGURES, 0.0)
        print(ratio_line(role, [r.get(role, empty) for r in program_runs],
                         [r.get(role, empty) for r in floor_runs]))


if __name__ == "__main__":
    main()
