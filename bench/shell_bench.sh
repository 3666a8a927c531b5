#!/usr/bin/env bash
# The shell's figures, each on its own private Xvfb display and each beside its floor (a bare
# WebKitGTK window, bench_shell_bare_window, showing the program's page where the figure is of a
# screen): start-up to the first screen drawn, memory per process once idle, the bridge round trip
# of single calls of a small command, and list_sessions through the page beside the store's. See
# each script for what its figures are.
#
#   bench/shell_bench.sh BUILD      (BUILD: a Release tree configured with -DQUILLBAY_AUTOMATION=ON,
#                                    for example `cmake --preset release -DQUILLBAY_AUTOMATION=ON`,
#                                    with the targets quillbay, sidecar, ui_page, store_bench,
#                                    bench_shell_startup and bench_shell_bare_window built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD}" && pwd)
xvfb="$here/../tests/support/with-xvfb.sh"
"$xvfb" python3 "$here/shell_startup_bench.py" "$build"
"$xvfb" python3 "$here/shell_memory_bench.py" "$build"
"$xvfb" python3 "$here/shell_bridge_bench.py" "$build"
"$xvfb" python3 "$here/shell_lists_bench.py" "$build"
