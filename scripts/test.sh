#!/usr/bin/env bash
# Installs what is missing, builds everything (Debug, with the automation hooks) and runs every
# test: unit tests, page tests, stand-in tests and the end-to-end tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
export LC_ALL=C.UTF-8
cmake --preset debug
cmake --build --preset debug -j "$(nproc)"
ctest --preset debug "$@"
