#!/usr/bin/env bash
# Takes the README's screenshots: the program against the simulated instrument under Xvfb, started
# and driven as a user would (the safety agreement is ticked and agreed to with the mouse).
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
mkdir -m 700 "$home/runtime"
unset WRENBOX_TESTING_SKIP_AGREEMENT
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime \
  "$dir/wrenbox" --simulate --record "$home/readings.csv" >/dev/null 2>&1 &
pid=$!

find_window() {
  local name=$1 found=""
  for _ in $(seq 50); do
    found=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] && break
    sleep 0.2
  done
  [ -n "$found" ] || { echo "the window \"$name\" did not appear" >&2; kill "$pid"; exit 1; }
  echo "$found"
}

# The agreement comes first: tick the box, then press "Agree".
agreement=$(find_window '^Welcome$')
sleep 1
import -window "$agreement" "$out/screenshot-agreement.png"
xdotool mousemove --window "$agreement" 85 288 click 1
sleep 0.5
xdotool mousemove --window "$agreement" 300 320 click 1

window=$(find_window '^Wrenbox( \(Recording\))?$')
sleep 2
import -window "$window" "$out/screenshot-main.png"

# The File menu; it is a window of its own, so the screen is cut around it.
xdotool mousemove --window "$window" 20 8 click 1
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "330x150+$X+$Y" +repage "$out/screenshot-menu.png"
xdotool key Escape
sleep 0.5

# Switch the supply on (into the simulator's 10 ohm load), then type a new output voltage, as a
# user would. The positions are the panel's, below the menu bar.
xdotool mousemove --window "$window" 247 539 click 1
sleep 1
xdotool mousemove --window "$window" 236 616 click --repeat 3 1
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
  xdotool mousemove --window "$window" 236 616 click --repeat 3 1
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
