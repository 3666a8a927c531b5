#!/usr/bin/env bash
# A private PulseAudio server for tests that record sound. It has its own runtime folder, one
# null sink ("quillbay_test_sink") whose monitor is the default source, and a socket that allows
# anonymous clients. Whatever is played into the sink is what a recording client hears.
# A silent low-latency playback stream keeps the sink rendering in small steps, so its monitor
# delivers sound as a live microphone does: an idle null sink renders in 2 s steps, and a
# recording that starts then would miss its first seconds.
#
#   pulse-fixture.sh start DIR        start the server (socket DIR/native); returns once it answers
#   pulse-fixture.sh stop DIR         stop it and remove its runtime files
#   pulse-fixture.sh say DIR TEXT...  speak TEXT with flite (voice slt) into the sink; returns when played
#   pulse-fixture.sh env DIR          print PULSE_SERVER=... for clients
#
# Clients reach it with PULSE_SERVER=unix:DIR/native in their environment. Works as root (as CI
# runs) and as an ordinary user; never touches the user's own sound server.
set -euo pipefail

SINK=quillbay_test_sink

die() { echo "pulse-fixture: $*" >&2; exit 1; }
need() {
  command -v "$1" >/dev/null 2>&1 || die "the tool '$1' is missing (install the Debian package $2)"
}

[ $# -ge 2 ] || die "usage: $0 start|stop|say|env DIR [TEXT...]"
cmd=$1
dir=$2
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
socket="$dir/native"
# A unix socket path holds at most 107 bytes.
[ "${#socket}" -le 100 ] || die "the folder's path is too long for a socket: $dir"
export PULSE_SERVER="unix:$socket"

# The server's and its clients' files stay inside DIR, whoever runs this.
isolate() {
  mkdir -p "$dir/runtime" "$dir/home" "$dir/state"
  chmod 700 "$dir/runtime"
  export XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse"
  export PULSE_STATE_PATH="$dir/state" HOME="$dir/home" PULSE_COOKIE="$dir/home/cookie"
}

server_pid() {
  local pid
  [ -f "$dir/pid" ] || return 1
  pid=$(cat "$dir/pid")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

stop_server() {
  local pid i
  if [ -f "$dir/keepalive.pid" ]; then
    kill "$(cat "$dir/keepalive.pid")" 2>/dev/null || true
    rm -f "$dir/keepalive.pid"
  fi
  if pid=$(server_pid); then
    kill "$pid" 2>/dev/null || true
    for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir/pid" "$dir/runtime" "$socket"
}

case "$cmd" in
  start)
    need pulseaudio pulseaudio
    need pactl pulseaudio-utils
    need pacat pulseaudio-utils
    need parec pulseaudio-utils
    need timeout coreutils
    stop_server
    isolate
    # -n: no default script, so no hardware modules; --exit-idle-time=-1: stay up between tests.
    # As root PulseAudio only warns that it is not meant for root outside --system; it still runs.
    # setsid and the redirections let the server outlive this script without holding its output.
    setsid pulseaudio --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no \
      --disable-shm=yes --realtime=no --high-priority=no --log-target=stderr -n \
      --load="module-null-sink sink_name=$SINK rate=16000 channels=1" \
      --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
      </dev/null >"$dir/pulseaudio.log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      if pactl info >/dev/null 2>&1; then
        pactl set-default-sink "$SINK"
        pactl set-default-source "$SINK.monitor"
        setsid pacat --playback --device="$SINK" --latency-msec=30 --raw --format=s16le \
          --rate=16000 --channels=1 /dev/zero </dev/null >>"$dir/pulseaudio.log" 2>&1 &
        echo $! >"$dir/keepalive.pid"
        # The sink settles at the silent stream's pace only once the 2 s it rendered before have
        # passed (a recording until then hears nothing or 2 s at once): ready once two one-second
        # recordings in a row each hear (nearly) a second, tried for up to a minute, which a
        # loaded machine may need.
        ready=no
        good=0
        deadline=$((SECONDS + 60))
        while [ "$SECONDS" -lt "$deadline" ]; do
          bytes=$( (timeout 1 parec --raw --format=s16le --rate=16000 --channels=1 --latency-msec=100 || true) | wc -c)
          if [ "$bytes" -ge 25600 ] && [ "$bytes" -le 35200 ]; then good=$((good + 1)); else good=0; fi
          if [ "$good" -ge 2 ]; then ready=yes; break; fi
        done
        [ "$ready" = yes ] || { stop_server; die "the null sink's monitor does not deliver sound in time"; }
        echo "pulse-fixture: PulseAudio answers on $socket"
        exit 0
      fi
      server_pid >/dev/null || { cat "$dir/pulseaudio.log" >&2; die "PulseAudio ended at start"; }
      sleep 0.1
    done
    cat "$dir/pulseaudio.log" >&2
    stop_server
    die "PulseAudio did not answer within 10 s"
    ;;
  stop)
    stop_server
    echo "pulse-fixture: stopped"
    ;;
  say)
    need flite flite
    need paplay pulseaudio-utils
    [ $# -ge 1 ] || die "say needs a text"
    isolate
    server_pid >/dev/null || die "no PulseAudio server runs in $dir (run: $0 start $dir)"
    speech=$(mktemp "$dir/say.XXXXXX.wav")
    trap 'rm -f "$speech"' EXIT
    flite -voice slt -t "$*" -o "$speech"
    paplay --device="$SINK" "$speech"
    ;;
  env)
    echo "PULSE_SERVER=unix:$socket"
    ;;
  *)
    die "unknown command: $cmd"
    ;;
esac
