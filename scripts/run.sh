#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. With no instrument attached it runs
# against the built-in simulated instrument.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
dir=$("$top/scripts/build.sh" | tail -n 1)

attached=no
for dev in /sys/class/tty/*/device; do
  [ -e "$dev" ] || continue
  usb=$(readlink -f "$dev")
  while [ "$usb" != "/" ] && [ ! -f "$usb/idVendor" ]; do usb=$(dirname "$usb"); done
  if [ -f "$usb/product" ] && grep -q '^Wrenbox' "$usb/product" 2>/dev/null; then
    attached=yes
  fi
done

if [ "$attached" = yes ]; then
  exec "$dir/wrenbox" "$@"
else
  echo "No instrument attached: starting with the simulated instrument."
  exec "$dir/wrenbox" --simulate "$@"
fi
