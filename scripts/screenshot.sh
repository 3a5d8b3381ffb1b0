#!/usr/bin/env bash
# Takes the README's screenshots: the program against the simulated instrument under Xvfb.
# Usage: scripts/screenshot.sh [output folder, default docs/]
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
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  "$dir/wrenbox" --simulate --record "$home/readings.csv" >/dev/null 2>&1 &
pid=$!
window=""
for _ in $(seq 50); do
  window=$(xdotool search --name '^Wrenbox( \(Recording\))?$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "the main window did not appear" >&2; kill "$pid"; exit 1; }
sleep 2
import -window "$window" "$out/screenshot-main.png"

# Switch the supply on (into the simulator's 10 ohm load), then type a new output voltage, as a user would.
xdotool mousemove --window "$window" 247 519 click 1
sleep 1
xdotool mousemove --window "$window" 236 596 click --repeat 3 1
xdotool key --window "$window" ctrl+a
xdotool type --window "$window" --delay 50 "4.2"
xdotool key --window "$window" Tab
sleep 2
import -window "$window" "$out/screenshot-supply-on.png"

# History (Ctrl+H) over the last minute, while the output voltage is changed twice more.
xdotool key --window "$window" ctrl+h
history=""
for _ in $(seq 50); do
  history=$(xdotool search --name '^History$' 2>/dev/null | head -n 1 || true)
  [ -n "$history" ] && break
  sleep 0.2
done
[ -n "$history" ] || { echo "the history window did not appear" >&2; kill "$pid"; exit 1; }
# Beside the main window, whose fields are typed into below.
xdotool windowsize "$history" 700 880 windowmove "$history" 575 0
sleep 1
# The span list has the focus: one step up is "1 min".
xdotool key --window "$history" Up
for volts in 2.5 4.8; do
  sleep 6
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 236 596 click --repeat 3 1
  xdotool key --window "$window" ctrl+a
  xdotool type --window "$window" --delay 50 "$volts"
  xdotool key --window "$window" Tab
done
sleep 6
xdotool windowfocus --sync "$history"
xdotool mousemove --window "$history" 560 120
sleep 1
import -window "$history" "$out/screenshot-history.png"

kill -TERM "$pid"
wait "$pid" || true
echo "Screenshots in $out"
