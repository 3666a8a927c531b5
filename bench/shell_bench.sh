#!/usr/bin/env bash
# The shell's figures, each on its own private Xvfb display: start-up to first frame and
# memory per process beside a bare WebKitGTK window (the program with its sidecar, which lands
# beside it in BUILD/src), and the bridge round trip of single calls of a small command.
#
#   bench/shell_bench.sh BUILD      (BUILD: a Release tree configured with -DQUILLBAY_AUTOMATION=ON,
#                                    with the targets quillbay, sidecar, bench_shell_startup and
#                                    bench_shell_bare_window built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD}" && pwd)
xvfb="$here/../tests/support/with-xvfb.sh"
"$xvfb" python3 "$here/shell_startup_bench.py" "$build"
"$xvfb" python3 "$here/shell_memory_bench.py" "$build"
"$xvfb" python3 "$here/shell_bridge_bench.py" "$build/src/quillbay"
