#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and runs it as the invoking user.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

# Opens the window; the program ends when its window is closed (or on Ctrl+C).
build/release/src/quillbay
