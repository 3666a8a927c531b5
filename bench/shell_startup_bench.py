"""Start-up, from just before the process is started to the first screen drawn: the first frame
the window paints once the page shows the screen it starts on, in both states the program starts
in (signed out: the sign-in form; signed in: the students list). Each command prints the
monotonic clock at that frame ("ready <ns>", see bench/screen_drawn.h), and the time ends there,
before and without any teardown (the process group is then killed and the next run waits until
all of its processes are gone).

  program      bench_shell_startup --drawn SELECTOR in the program's folder: the real start-up,
               with the sidecar beside it, to the frame that shows the screen
  page floor   a bare WebKitGTK window with the program's engine settings showing the program's
               own built page, whose start-up calls are answered at once with what the program
               answers (bench_shell_bare_window --page --answers --drawn): the same screen
               without the program, to the same mark
  bare floor   a bare WebKitGTK window with the program's engine settings loading a one-line
               page, to its first frame after the load
  first frame  the program to its own first frame after the load (the window still empty): where
               the program's start-up ends and the page's begins

Before timing, each state is checked: the program's and the page floor's screens, once settled,
must be the same to the pixel (screenshots compared), or the bench stops. Then the kinds run in
turn (A B C D A B C D ..., the states alternating too) after one warm-up each. Prints the medians
(min..max), the medians of the program's ratios to each floor run for run, and the load average
(1 minute) over the runs. Stops when the program ran without its sidecar. Needs a display (run it
through tests/support/with-xvfb.sh) and ImageMagick (import, compare):

    with-xvfb.sh python3 bench/shell_startup_bench.py BUILD [RUNS]"""

import statistics
import sys
import tempfile
import time
from pathlib import Path

from shell_bench_home import (STATES, bare_command, check_same_screen, check_sidecar_started,
                              end_group, load_average, page_floor_command, prepare_state,
                              private_home, program_command, screenshot, start_until_ready)

SETTLE_SECONDS = 2.0


def timed(command, env):
    with tempfile.TemporaryFile() as stderr:
        process, seconds = start_until_ready(command, env, stderr)
        end_group(process)
        stderr.seek(0)
        check_sidecar_started(command, stderr.read())
    return seconds


def shown(command, env, png):
    """Starts `command`, waits for its mark and a little longer, and takes a screenshot."""
    with tempfile.TemporaryFile() as stderr:
        process, _ = start_until_ready(command, env, stderr)
        try:
            time.sleep(SETTLE_SECONDS)
            screenshot(png)
        finally:
            end_group(process)


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    program = program_command(build)
    with private_home("quillbay-startup-bench.") as (work, env):
        kinds, envs = {}, {}
        for state, selector in STATES.items():
            folder = work / f"state-{len(kinds)}"
            folder.mkdir()
            state_env, answers = prepare_state(build, folder, env, state)
            drawn = ["--drawn", selector]
            envs[state] = state_env
            kinds[state] = {
                "program": program + drawn,
                "floor: bare window showing the program's page, calls answered": page_floor_command(
                    build, answers, *drawn),
                "floor: bare window, one-line page, first frame": bare_command(build, "--like-program"),
                "program to its first frame (window still empty)": program,
            }
            shown(kinds[state]["program"], state_env, folder / "program.png")
            floor = kinds[state]["floor: bare window showing the program's page, calls answered"]
            shown(floor, state_env, folder / "floor.png")
            check_same_screen(folder / "program.png", folder / "floor.png", state)

        def run_state(state):
            return {name: timed(command, envs[state]) for name, command in kinds[state].items()}

        for state in STATES:
            run_state(state)
        times = {state: {name: [] for name in kinds[state]} for state in STATES}
        loads = []
        for _ in range(runs):
            for state in STATES:
                for name, seconds in run_state(state).items():
                    times[state][name].append(seconds)
            loads.append(load_average())
    print(f"start-up to the first screen drawn, median (min..max) of {runs} runs, in turn; "
          f"load average {statistics.median(loads):.2f} ({min(loads):.2f}..{max(loads):.2f})")
    for state, by_kind in times.items():
        print(f"  {state}:")
        program_times = by_kind["program"]
        for name, values in by_kind.items():
            row = (f"    {name}: {statistics.median(values) * 1000:.0f} ms "
                   f"({min(values) * 1000:.0f}..{max(values) * 1000:.0f})")
            if name != "program":
                ratios = [a / b for a, b in zip(program_times, values)]
                row += (f"; program / this {statistics.median(ratios):.2f} "
                        f"({min(ratios):.2f}..{max(ratios):.2f})")
            print(row)


if __name__ == "__main__":
    main()
