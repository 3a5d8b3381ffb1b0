#!/usr/bin/env bash
# Configures and builds into build/ (or build-asan/ with --sanitize): everything, or with --program
# only the program and the simulator (wrenbox, wrenbox-sim), without the tests and benchmarks.
# Prints the build folder as its last line.
#
# Usage: scripts/build.sh [--sanitize] [--program]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build"
extra=()
targets=()
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      dir="$top/build-asan"
      extra=(-DWRENBOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DWRENBOX_BENCH=OFF)
      ;;
    --program) targets=(--target wrenbox wrenbox-sim) ;;
    *) echo "usage: $0 [--sanitize] [--program]" >&2; exit 2 ;;
  esac
done
cmake -S "$top" -B "$dir" "${extra[@]}" >&2
# Build output goes to standard error so that callers can take the folder from standard output.
cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >&2
echo "$dir"
