#!/usr/bin/env bash
# qvtext --window under Xvfb: a text of 400 numbered lines in a view on the display, Page Down
# and End moving it, and closing the window ending the run.
# Usage: qvtext_window.sh BINDIR OUTDIR
set -u
bin=$1 out=$2
. "$(dirname "$0")/xvfb.sh"
mkdir -p "$work/user"
printf '[Directories]\nUser=%s\nProgram=%s\n' "$work/user" "$bin" > "$work/QVUTIL.INI"
for i in $(seq 400); do echo "line $i of the text"; done > "$work/text.txt"
QVUTILINI="$work/QVUTIL.INI" TMPDIR="$work" "$bin/qvtext" "$work/text.txt" --size 480x300 --window > "$work/out" 2>&1 &
hpid=$!
display_window
wait_for "bytes"
shot "$work/before.png"
xdotool key Next 2>/dev/null
sleep 0.5
shot "$work/paged.png"
xdotool key End 2>/dev/null
sleep 0.5
shot "$out/qvtext-window-end.png"
cmp -s "$work/before.png" "$work/paged.png" && { echo "Page Down did not move the view"; exit 1; }
cmp -s "$work/paged.png" "$out/qvtext-window-end.png" && { echo "End did not move the view"; exit 1; }
close_host
exit 0
