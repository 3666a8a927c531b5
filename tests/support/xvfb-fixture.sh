#!/usr/bin/env bash
# A private Xvfb server on a free display.
#
#   xvfb-fixture.sh start DIR   starts Xvfb (1280x1024x24), writes DIR/display (such as ":7")
#                               and DIR/pid, and returns once the server answers
#   xvfb-fixture.sh stop DIR    stops the server started in DIR
#
# The display number is picked by Xvfb itself (-displayfd), so parallel runs never collide.
# Clients also want NO_AT_BRIDGE=1 (no accessibility bus under Xvfb).
set -euo pipefail

command=${1:-}
dir=${2:-}
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

case "$command" in
  start)
    command -v Xvfb >/dev/null || { echo "the tool 'Xvfb' is missing (install the Debian package xvfb)" >&2; exit 1; }
    "$0" stop "$dir" 2>/dev/null || true
    mkdir -p "$dir"
    rm -f "$dir/display" "$dir/pid"
    exec 3> "$dir/displayfd"
    # setsid: the server outlives this script and the test that started it.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
      > "$dir/xvfb.log" 2>&1 3>&3 < /dev/null &
    echo $! > "$dir/pid"
    exec 3>&-
    for _ in $(seq 1 200); do
      if [ -s "$dir/displayfd" ]; then
        echo ":$(tr -d '[:space:]' < "$dir/displayfd")" > "$dir/display"
        exit 0
      fi
      if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
      sleep 0.05
    done
    echo "Xvfb did not start; its log:" >&2
    cat "$dir/xvfb.log" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      pid=$(cat "$dir/pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$dir/pid" "$dir/display" "$dir/displayfd"
    fi
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
