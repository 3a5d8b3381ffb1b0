#!/usr/bin/env bash
# Takes the README's screenshot of the calculation window in use: the program drives a simulated
# instrument under Xvfb; an output-voltage formula follows the simulator's voltmeter.
# Usage: scripts/screenshot-calculations.sh [output folder, default docs/]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs}
mkdir -p "$out"
WRENBOX_SETUP_EXTRA=screenshots "$top/scripts/setup.sh"
dir=$("$top/scripts/build.sh" | tail -n 1)

if [ -z "${DISPLAY:-}" ] || [ "${WRENBOX_IN_XVFB:-}" != yes ]; then
  exec env WRENBOX_IN_XVFB=yes xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$out"
fi

home=$(mktemp -d)
control="$home/control"
mkfifo "$control"
sim_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  exec 3>&- || true
  rm -rf "$home"
}
trap cleanup EXIT

# The simulator reads its control lines from the pipe, so its voltmeter can be turned while the
# program runs.
"$dir/wrenbox-sim" --voltmeter 1.5 <"$control" >"$home/sim.out" 2>/dev/null &
sim_pid=$!
exec 3>"$control"
port=""
for _ in $(seq 50); do
  port=$(sed -n 's/^PORT //p' "$home/sim.out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the simulator did not start" >&2; exit 1; }

mkdir -m 700 "$home/runtime"
unset WRENBOX_TESTING_SKIP_AGREEMENT
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime \
  "$dir/wrenbox" --port "$port" >/dev/null 2>&1 &
app_pid=$!
# The agreement comes first: tick the box, then press "Agree", as a user would.
agreement=""
for _ in $(seq 50); do
  agreement=$(xdotool search --onlyvisible --name '^Welcome$' 2>/dev/null | head -n 1 || true)
  [ -n "$agreement" ] && break
  sleep 0.2
done
[ -n "$agreement" ] || { echo "the agreement did not appear" >&2; exit 1; }
sleep 1
xdotool mousemove --window "$agreement" 85 288 click 1
sleep 0.5
xdotool mousemove --window "$agreement" 300 320 click 1
main=""
for _ in $(seq 50); do
  main=$(xdotool search --onlyvisible --name '^Wrenbox( \(Recording\))?$' 2>/dev/null | head -n 1 || true)
  [ -n "$main" ] && break
  sleep 0.2
done
[ -n "$main" ] || { echo "the main window did not appear" >&2; exit 1; }
sleep 2

# Show the calculation window (File > Show Calculation Window, Ctrl+Shift+H), then the
# output-voltage formula and its send box, as a user would.
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key --window "$main" ctrl+shift+h
calc=""
for _ in $(seq 25); do
  calc=$(xdotool search --name '^Calculations$' 2>/dev/null | head -n 1 || true)
  [ -n "$calc" ] && break
  sleep 0.2
done
[ -n "$calc" ] || { echo "the calculation window did not appear" >&2; exit 1; }
sleep 1
# Each step waits a little: without a window manager a click that comes with the pointer's move, or
# too soon after typing, is lost.
step() {
  xdotool mousemove --sync --window "$1" "$2" "$3"
  sleep 0.3
  xdotool click 1
  sleep 0.5
  if [ -n "${4:-}" ]; then
    xdotool type --window "$1" --delay 60 "$4"
    sleep 0.5
  fi
}
step "$calc" 200 121 "frequency / 1000 + 0.5"
step "$calc" 200 331 "voltage * 2"
step "$calc" 320 274
step "$calc" 200 540 "min(1.2, 0.6 + pwrcurrent)"
step "$calc" 550 121 "V"
step "$calc" 550 331 "V"
step "$calc" 550 540 "A"

# The supply on, then the voltmeter turned up: the output voltage follows.
step "$main" "${ON_BOX_X:-247}" "${ON_BOX_Y:-499}"
sleep 1
echo "voltmeter 2.1" >&3
sleep 3
import -window root -crop 1190x760+0+0 "$out/screenshot-calculations.png"
echo "Screenshot in $out/screenshot-calculations.png"
