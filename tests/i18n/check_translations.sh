#!/usr/bin/env bash
# Fails when a text of the program is missing from a translation or left unfinished there: lupdate
# brings a copy of each .ts up to date with the sources, and every text it had to add (or that was
# never translated) is marked unfinished in the copy.
#   check_translations.sh LUPDATE SOURCE_FOLDER TS_FILE...
set -euo pipefail
lupdate=$1
sources=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for ts in "$@"; do
  copy="$work/$(basename "$ts")"
  cp "$ts" "$copy"
  "$lupdate" -silent -no-obsolete -locations none "$sources" -ts "$copy" >/dev/null
  missing=$(awk '
    /<name>/ { context = $0; gsub(/.*<name>|<\/name>.*/, "", context) }
    /<source>/ { source = $0; gsub(/.*<source>|<\/source>.*/, "", source) }
    /type="unfinished"/ { print "  " context ": " source }' "$copy")
  if [ -n "$missing" ]; then
    echo "$ts: texts missing or unfinished (update with the update_translations target and translate them):"
    echo "$missing"
    status=1
  else
    echo "$ts: complete"
  fi
done
exit $status
