#!/usr/bin/env bash
# Builds the fuzz targets (clang + libFuzzer, ASan + UBSan) into build-fuzz/ and runs each for
# SECONDS (default 60), one after another. Exits non-zero when any target finds a crash, a leak, a
# hang (an input over its time limit) or a broken invariant; the input that did it is kept in
# build-fuzz/findings/<target>/ and the target's output in build-fuzz/logs/<target>.log.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   TARGET: serial, preferences, formula, stored_calculation, typed_number, log_index, scpi
#   (default: all).
# Each target starts from its seed corpus in tests/fuzz/corpus/<target>/, which is only read; new
# inputs go to a scratch folder. WRENBOX_FUZZ_WORK=DIR keeps them in DIR/<target>/ instead (to
# carry on where a previous run stopped); WRENBOX_FUZZ_MERGE=yes adds the inputs that reach new
# code to the repository's seed corpus.
# Reproduce a finding: build-fuzz/fuzz_<target> build-fuzz/findings/<target>/crash-...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

WRENBOX_SETUP_EXTRA=fuzz "$top/scripts/setup.sh"
dir="$top/build-fuzz"
cmake -S "$top" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DWRENBOX_FUZZ=ON -DWRENBOX_TESTS=OFF \
  -DWRENBOX_BENCH=OFF >&2
cmake --build "$dir" --target fuzz_targets -j"$(nproc)" >&2

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$top"/tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

# The targets write their scratch files (the preferences file, for one) under TMPDIR; in memory
# they run several times faster than on a disk that syncs every write.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
if [ -n "${WRENBOX_FUZZ_WORK:-}" ]; then
  work=$WRENBOX_FUZZ_WORK
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$dir/logs" "$dir/findings"

# Longest input and time limit per input (seconds) for each target.
options() {
  case "$1" in
    serial) echo "-max_len=20000 -timeout=30" ;;
    preferences) echo "-max_len=16384 -timeout=10" ;;
    formula) echo "-max_len=2048 -timeout=5" ;;
    stored_calculation) echo "-max_len=16384 -timeout=10" ;;
    typed_number) echo "-max_len=256 -timeout=5" ;;
    log_index) echo "-max_len=2097152 -timeout=30" ;;
    scpi) echo "-max_len=16384 -timeout=10" ;;
    *) echo "-timeout=10" ;;
  esac
}

failed=()
for target in "${targets[@]}"; do
  binary="$dir/fuzz_$target"
  [ -x "$binary" ] || { echo "fuzz: no target \"$target\"" >&2; exit 2; }
  seeds="$top/tests/fuzz/corpus/$target"
  mkdir -p "$work/$target" "$dir/findings/$target"
  args=($(options "$target") -max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$dir/findings/$target/")
  [ -f "$top/tests/fuzz/$target.dict" ] && args+=(-dict="$top/tests/fuzz/$target.dict")
  corpora=("$work/$target")
  [ -d "$seeds" ] && corpora+=("$seeds")
  log="$dir/logs/$target.log"
  echo "fuzz: $target for $seconds s" >&2
  if "$binary" "${args[@]}" "${corpora[@]}" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "fuzz: $target: no finding (${execs:-?} inputs)" >&2
  else
    failed+=("$target")
    echo "fuzz: $target: FINDING, see $log" >&2
    tail -n 40 "$log" >&2
  fi
  if [ "${WRENBOX_FUZZ_MERGE:-}" = yes ] && [ -d "$seeds" ]; then
    "$binary" -merge=1 $(options "$target") "$seeds" "$work/$target" >>"$log" 2>&1 || true
  fi
done

if [ ${#failed[@]} -eq 0 ]; then
  echo "fuzz: PASS: ${#targets[@]} targets, $seconds s each, no findings"
else
  echo "fuzz: FAIL: findings in ${failed[*]} (inputs in $dir/findings/, output in $dir/logs/)"
  exit 1
fi
