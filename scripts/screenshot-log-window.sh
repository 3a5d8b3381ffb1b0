#!/usr/bin/env bash
# Takes the log window's screenshot for the README: the benchmark's whole-day file (750 MB) shown
# under Xvfb, with the search near its end highlighted. The benchmark's figures go to standard output.
# Usage: scripts/screenshot-log-window.sh [output folder, default docs/]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs}
mkdir -p "$out"
WRENBOX_SETUP_EXTRA=screenshots "$top/scripts/setup.sh"
dir=$("$top/scripts/build.sh" | tail -n 1)

if [ -z "${DISPLAY:-}" ] || [ "${WRENBOX_IN_XVFB:-}" != yes ]; then
  exec env WRENBOX_IN_XVFB=yes xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$out"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The day file goes into $home too, so it is removed whatever happens.
HOME=$home TMPDIR=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  "$dir/bench_logwindow" --show 8 >"$home/figures.txt" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "resident memory added" "$home/figures.txt" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
cat "$home/figures.txt"
window=$(xdotool search --name '^Wrenbox Log$' 2>/dev/null | head -n 1 || true)
[ -n "$window" ] || { echo "the log window did not appear" >&2; kill "$pid"; exit 1; }
sleep 1
import -window "$window" "$out/screenshot-log-window.png"
wait "$pid" || true
echo "Screenshot in $out/screenshot-log-window.png"
