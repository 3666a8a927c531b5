#!/usr/bin/env bash
# The shell's figures, each on its own private Xvfb display and each beside its floor (a bare
# WebKitGTK window, bench_shell_bare_window): start-up to the first frame painted, memory per
# process once idle, and the bridge round trip of single calls of a small command. See each
# script for what its figures are.
#
#   bench/shell_bench.sh BUILD      (BUILD: a Release tree configured with -DQUILLBAY_AUTOMATION=ON,
#                                    for example `cmake --preset release -DQUILLBAY_AUTOMATION=ON`,
#                                    with the targets quillbay, sidecar, ui_page,
#                                    bench_shell_startup and bench_shell_bare_window built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD}" && pwd)
xvfb="$here/../tests/support/with-xvfb.sh"
"$xvfb" python3 "$here/shell_startup_bench.py" "$build"
"$xvfb" python3 "$here/shell_memory_bench.py" "$build"
"$xvfb" python3 "$here/shell_bridge_bench.py" "$build"
"$xvfb" python3 "$here/shell_lists_bench.py" "$build"
