#!/usr/bin/env bash
# Runs one command on its own private Xvfb display and stops the server afterwards:
#
#   with-xvfb.sh COMMAND [ARG ...]
#
# DISPLAY, NO_AT_BRIDGE=1 and GDK_BACKEND=x11 are set for the command; its exit status is kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/quillbay-xvfb.XXXXXX")
trap '"$here/xvfb-fixture.sh" stop "$dir"; rm -rf "$dir"' EXIT
"$here/xvfb-fixture.sh" start "$dir"
status=0
DISPLAY=$(cat "$dir/display") NO_AT_BRIDGE=1 GDK_BACKEND=x11 "$@" || status=$?
exit "$status"
