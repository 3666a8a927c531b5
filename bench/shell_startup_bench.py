"""Start-up, from just before the process is started to the first frame painted after the page has
loaded, for the program and its floors alike: each prints the monotonic clock at that frame
("ready <ns>"), and the time ends there, before and without any teardown (the process group is
then killed and the next run waits until all of its processes are gone).

  program  bench_shell_startup in the program's folder: the real start-up, with the sidecar
           beside it, up to the program's own first-frame event
  floors   a bare WebKitGTK window loading a one-line page (bench_shell_bare_window), with the
           program's engine settings (--like-program) and with WebKit's defaults

The three run in turn (A B C A B C ...) after one warm-up each. Prints the medians, the medians of
the program's ratios to each floor run for run, and the load average (1 minute) over the runs.
Stops when the program ran without its sidecar. Needs a display (run it through
tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_startup_bench.py BUILD [RUNS]"""

import statistics
import sys
import tempfile
from pathlib import Path

from shell_bench_home import (bare_command, check_sidecar_started, end_group, load_average,
                              private_home, program_command, start_until_ready)


def timed(command, env):
    with tempfile.TemporaryFile() as stderr:
        process, seconds = start_until_ready(command, env, stderr)
        end_group(process)
        stderr.seek(0)
        check_sidecar_started(command, stderr.read())
    return seconds


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    kinds = {"program (with its sidecar)": program_command(build),
             "floor: bare window, the program's engine settings": bare_command(build, "--like-program"),
             "floor: bare window, WebKit's defaults": bare_command(build)}
    with private_home("quillbay-startup-bench.") as (_, env):
        for command in kinds.values():
            timed(command, env)
        times = {name: [] for name in kinds}
        loads = []
        for _ in range(runs):
            for name, command in kinds.items():
                times[name].append(timed(command, env))
            loads.append(load_average())
    program_name = next(iter(kinds))
    program = times[program_name]
    print(f"start-up to the first frame painted, median (min..max) of {runs} runs, in turn; "
          f"load average {statistics.median(loads):.2f} ({min(loads):.2f}..{max(loads):.2f})")
    print(f"  {program_name}: {statistics.median(program) * 1000:.0f} ms "
          f"({min(program) * 1000:.0f}..{max(program) * 1000:.0f})")
    for name, values in times.items():
        if name == program_name:
            continue
        ratios = [a / b for a, b in zip(program, values)]
        print(f"  {name}: {statistics.median(values) * 1000:.0f} ms "
              f"({min(values) * 1000:.0f}..{max(values) * 1000:.0f}); program / floor "
              f"{statistics.median(ratios):.2f} ({min(ratios):.2f}..{max(ratios):.2f})")


if __name__ == "__main__":
    main()
