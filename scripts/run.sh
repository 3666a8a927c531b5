#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and runs it as the invoking user.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
cmake --preset release
# Only what running needs: the program, its sidecar and the local remote stand-in.
cmake --build --preset release -j "$(nproc)" --target quillbay sidecar remote_service

# The local stand-in of the remote account and analysis service, on the port the page calls by
# default. Its accounts stay in the user's state folder; it stops when this script ends. A
# service that already answers on the port is used as it is.
if [[ "${XDG_STATE_HOME:-}" == /* ]]; then state_dir="$XDG_STATE_HOME/quillbay"; else state_dir="$HOME/.local/state/quillbay"; fi
remote_port=8788
remote_data="$state_dir/remote-service.json"
if (exec 3<>"/dev/tcp/127.0.0.1/$remote_port") 2>/dev/null; then
  echo "A service already answers on 127.0.0.1:$remote_port; Quillbay uses it."
  kept_code=$(sed -n 's/^  "referralCode": "\([^"]*\)",$/\1/p' "$remote_data" 2>/dev/null || true)
  if [ -n "$kept_code" ]; then
    echo "Referral code kept in $remote_data: $kept_code (unless that service was started with another one)"
  fi
else
  mkdir -p -m 700 "$state_dir"
  remote_log="$state_dir/remote-service.log"
  build/release/src/remote_service/remote_service --port "$remote_port" --data "$remote_data" >"$remote_log" 2>&1 &
  remote_pid=$!
  trap 'kill "$remote_pid" 2>/dev/null || true; wait "$remote_pid" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  until grep -q '^Accounts kept in' "$remote_log"; do
    if ! kill -0 "$remote_pid" 2>/dev/null; then
      cat "$remote_log" >&2
      echo "The local remote service did not start (see above)." >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "Local remote service on http://127.0.0.1:$remote_port/quillbay (log: $remote_log)"
  echo "Referral code for registering: $(sed -n 's/^Referral code: //p' "$remote_log")"
fi

# Opens the window; the program ends when its window is closed (or on Ctrl+C).
build/release/src/quillbay
