#!/usr/bin/env bash
# The remote service stand-in on the port the page was built for, for the end-to-end tests.
#
#   remote-fixture.sh start DIR PROGRAM PORT CODE   start it with referral code CODE; accounts in DIR
#   remote-fixture.sh stop DIR                      stop it
set -euo pipefail

die() { echo "remote-fixture: $*" >&2; exit 1; }
[ $# -ge 2 ] || die "usage: $0 start DIR PROGRAM PORT CODE | stop DIR"
cmd=$1
dir=$2
mkdir -p "$dir"

stop_server() {
  local pid i
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$dir/pid"
}

case "$cmd" in
  start)
    [ $# -eq 5 ] || die "usage: $0 start DIR PROGRAM PORT CODE"
    program=$3 port=$4 code=$5
    [ -x "$program" ] || die "the remote stand-in is not built: $program"
    stop_server
    rm -f "$dir/accounts.json"
    setsid "$program" --port "$port" --referral-code "$code" --data "$dir/accounts.json" \
      </dev/null >"$dir/remote.log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "remote-fixture: the stand-in answers on port $port"
        exit 0
      fi
      kill -0 "$(cat "$dir/pid")" 2>/dev/null || { cat "$dir/remote.log" >&2; die "the stand-in ended at start"; }
      sleep 0.1
    done
    cat "$dir/remote.log" >&2
    stop_server
    die "the stand-in did not answer on port $port within 10 s"
    ;;
  stop)
    stop_server
    echo "remote-fixture: stopped"
    ;;
  *)
    die "unknown command: $cmd"
    ;;
esac
