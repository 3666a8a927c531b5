#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and runs it as the invoking user.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

exe=build/release/src/quillbay
if [ ! -x "$exe" ]; then
  echo "Quillbay's window is not there yet: this build has no program to open." >&2
  exit 1
fi
exec "$exe"
