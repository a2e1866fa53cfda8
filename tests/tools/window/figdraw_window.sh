#!/usr/bin/env bash
# figdraw --window under Xvfb: the sample drawing fitted to a window on the display, a click
# on its triangle selecting the group it is in (its bounds framed in red), Esc clearing the
# selection, and closing the window ending the run.
# Usage: figdraw_window.sh BINDIR SAMPLE OUTDIR
set -u
bin=$1 sample=$2 out=$3
. "$(dirname "$0")/xvfb.sh"
"$bin/figdraw" "$sample" --window > "$work/out" 2>&1 &
hpid=$!
display_window
wait_for "shown:"
shot "$work/before.png"
click 105 370
wait_for "1 selected"
shot "$out/figdraw-window-selected.png"
[ "$(pixel "$out/figdraw-window-selected.png" 160 337)" = "255,0,0" ] || { echo "no selection frame"; exit 1; }
[ "$(pixel "$work/before.png" 160 337)" != "255,0,0" ] || { echo "a frame before the click"; exit 1; }
xdotool key Escape 2>/dev/null
sleep 0.5
shot "$work/cleared.png"
[ "$(pixel "$work/cleared.png" 160 337)" != "255,0,0" ] || { echo "Esc left the selection"; exit 1; }
close_host
exit 0
