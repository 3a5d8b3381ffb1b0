#!/usr/bin/env bash
# Builds the soak benchmark and runs it: the instrument session streaming from the simulator
# through a rotation of faults for SECONDS (default 600), then its report. --sanitize builds it
# with AddressSanitizer and UndefinedBehaviorSanitizer into build-soak-asan/ (the memory figures
# are then the sanitizer's, not the program's). Exits non-zero when the run reports an unexpected
# event or a sanitizer stops it.
#
# Usage: scripts/soak.sh [--sanitize] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
sanitize=no
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=yes ;;
    '' | *[!0-9]*) echo "usage: $0 [--sanitize] [SECONDS]" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done

"$top/scripts/setup.sh"
if [ "$sanitize" = yes ]; then
  dir="$top/build-soak-asan"
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DWRENBOX_SANITIZE=ON -DWRENBOX_TESTS=OFF \
    -DWRENBOX_BENCH=ON >&2
  export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
else
  dir="$top/build"
  cmake -S "$top" -B "$dir" -DWRENBOX_BENCH=ON >&2
fi
cmake --build "$dir" --target bench_soak -j"$(nproc)" >&2

report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$dir/bench_soak" "$seconds" | tee "$report"
grep -q '^unexpected events: 0$' "$report"
