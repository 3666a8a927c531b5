"""Start-up from process start to the first frame painted after the page has loaded: the program
(bench_shell_startup in the program's folder, the real start-up with the sidecar beside it, ended
at its first frame through the normal exit path) beside a bare WebKitGTK window loading a
one-line page (bench_shell_bare_window, with WebKit's defaults and with the program's engine
settings, --like-program), run in turn (A B C A B C ...) after one warm-up each. Prints the
medians and the medians of the pairwise ratios. Stops when the program ran without its sidecar.
Needs a display (run it through tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_startup_bench.py BUILD [RUNS]"""

import statistics
import subprocess
import sys
import time
from pathlib import Path

from shell_bench_home import check_sidecar_started, private_home, program_command


def timed(command, env):
    start = time.monotonic()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          check=True)
    elapsed = time.monotonic() - start
    check_sidecar_started(command, done.stderr)
    return elapsed


def main():
    build = Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    ours_cmd = program_command(build)
    bare_cmd = [str(build / "bench" / "bench_shell_bare_window")]
    with private_home("quillbay-startup-bench.") as (_, env):
        like_cmd = bare_cmd + ["--like-program"]
        for command in (ours_cmd, bare_cmd, like_cmd):
            timed(command, env)
        ours, bare, like = [], [], []
        for _ in range(runs):
            ours.append(timed(ours_cmd, env))
            bare.append(timed(bare_cmd, env))
            like.append(timed(like_cmd, env))
        print(f"start-up to first frame, {runs} runs each: program (with its sidecar) median "
              f"{statistics.median(ours) * 1000:.0f} ms")
        for name, values in (("bare window, WebKit's defaults", bare),
                             ("bare window, the program's engine settings", like)):
            ratios = [a / b for a, b in zip(ours, values)]
            print(f"  {name}: median {statistics.median(values) * 1000:.0f} ms, ratio median "
                  f"{statistics.median(ratios):.3f} (ratios {min(ratios):.3f}..{max(ratios):.3f})")


if __name__ == "__main__":
    main()
