#!/usr/bin/env bash
# The remote service stand-in on the port the page was built for, for the end-to-end tests.
#
#   remote-fixture.sh start DIR PROGRAM PORT CODE   start it with referral code CODE; accounts in DIR
#   remote-fixture.sh stop DIR                      stop it; fails when the sanitizers reported
#
# In a sanitized build the stand-in checks for leaks when it returns from main, after SIGTERM; its
# reports, and any other the sanitizers make, go to files in DIR/sanitizer (ASAN_OPTIONS'
# log_path), which the stop looks at once the stand-in has ended.
set -euo pipefail

die() { echo "remote-fixture: $*" >&2; exit 1; }
[ $# -ge 2 ] || die "usage: $0 start DIR PROGRAM PORT CODE | stop DIR"
cmd=$1
dir=$2
mkdir -p "$dir"

# Ends the stand-in: SIGTERM, then SIGKILL after 30 s. Returns 1 when it had to be killed, so its
# end (and the leak check there) never ran.
stop_server() {
  local pid i
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for i in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$dir/pid"
        return 1
      fi
    fi
  fi
  rm -f "$dir/pid"
}

# Prints the first lines of each sanitizer report in DIR/sanitizer; fails when there is one.
no_reports() {
  local report found=0
  for report in "$dir"/sanitizer/report*; do
    [ -e "$report" ] || continue
    found=1
    echo "--- $report" >&2
    head -n 40 "$report" >&2
  done
  [ "$found" -eq 0 ]
}

# True while something accepts connections on the loopback port.
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# How long, in seconds, to wait for another run to free the port.
port_wait=1200

case "$cmd" in
  start)
    [ $# -eq 5 ] || die "usage: $0 start DIR PROGRAM PORT CODE"
    program=$3 port=$4 code=$5
    [ -x "$program" ] || die "the remote stand-in is not built: $program"
    stop_server || true
    rm -f "$dir/accounts.json"
    rm -rf "$dir/sanitizer"
    mkdir "$dir/sanitizer"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$(cd "$dir" && pwd)/sanitizer/report"
    # The page is built for this one port, so the end-to-end runs of other build folders share it:
    # wait until no one listens there, start, and count as started only when it is this stand-in
    # that answers (one that lost the port to another run ends with "cannot listen" and is retried).
    waited=0
    while :; do
      if answers "$port"; then
        [ "$waited" -lt "$port_wait" ] || die "port $port stayed in use by another program for ${port_wait} s"
        [ "$waited" -gt 0 ] || echo "remote-fixture: port $port is in use (another test run?); waiting for it"
        sleep 1
        waited=$((waited + 1))
        continue
      fi
      setsid "$program" --port "$port" --referral-code "$code" --data "$dir/accounts.json" \
        </dev/null >"$dir/remote.log" 2>&1 &
      echo $! >"$dir/pid"
      pid=$(cat "$dir/pid")
      for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        if answers "$port"; then
          sleep 0.2
          if kill -0 "$pid" 2>/dev/null; then
            echo "remote-fixture: the stand-in answers on port $port"
            exit 0
          fi
          break
        fi
        sleep 0.1
      done
      if kill -0 "$pid" 2>/dev/null; then
        cat "$dir/remote.log" >&2
        stop_server || true
        die "the stand-in did not answer on port $port within 10 s"
      fi
      rm -f "$dir/pid"
      grep -q "cannot listen" "$dir/remote.log" || { cat "$dir/remote.log" >&2; die "the stand-in ended at start"; }
      # Another run took the port first: wait for it again.
    done
    ;;
  stop)
    stop_server || die "the stand-in did not end within 30 s of SIGTERM and was killed"
    no_reports || die "the sanitizers reported on the stand-in (a leak checked at its end, or another fault)"
    echo "remote-fixture: stopped"
    ;;
  *)
    die "unknown command: $cmd"
    ;;
esac
