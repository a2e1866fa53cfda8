#!/usr/bin/env bash
# Programs that never show a window never map the display: kqid and a headless kqview load
# neither DISPLAY.DRV nor SDL2 (the dynamic loader's own account of every object it maps).
# Usage: no_display_mapped.sh KQID KQVIEW
set -u
kqid=$1 kqview=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'plain text\n' > "$work/small.txt"
fail=0
for run in "$kqid $work/small.txt" "$kqview --size 320x200 $work/small.txt $work/small.png"; do
  LD_DEBUG=files $run > "$work/out" 2> "$work/loaded" || { echo "failed: $run"; cat "$work/out"; fail=1; continue; }
  grep -q 'file=' "$work/loaded" || { echo "the loader gave no account for: $run"; fail=1; continue; }
  if grep -E 'file=[^ ]*(libSDL2|DISPLAY\.DRV)' "$work/loaded" | head -3 | grep .; then
    echo "mapped the display: $run"
    fail=1
  fi
done
exit $fail
