#!/usr/bin/env bash
# Configures and builds into build/ (or build-asan/ with --sanitize).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$top/build-asan"
  extra=(-DWRENBOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DWRENBOX_BENCH=OFF)
fi
cmake -S "$top" -B "$dir" "${extra[@]}" >&2
# Build output goes to standard error so that callers can take the folder from standard output.
cmake --build "$dir" -j"$(nproc)" >&2
echo "$dir"
