#!/usr/bin/env bash
# qvfax --window under Xvfb: the first fax item of post office PO shown in a window on the
# display, the key 1 zooming it out, F turning it, and closing the window ending the run.
# Usage: qvfax_window.sh BINDIR PO OUTDIR
set -u
bin=$1 po=$2 out=$3
. "$(dirname "$0")/xvfb.sh"
"$bin/qvfax" "$po" 1 --size 400x300 --window > "$work/out" 2>&1 &
hpid=$!
display_window
wait_for "pixels"
shot "$work/zoom3.png"
xdotool key 1 2>/dev/null
sleep 0.5
shot "$out/qvfax-window-zoom1.png"
xdotool key f 2>/dev/null
sleep 0.5
shot "$out/qvfax-window-turned.png"
cmp -s "$work/zoom3.png" "$out/qvfax-window-zoom1.png" && { echo "the key 1 did not zoom"; exit 1; }
cmp -s "$out/qvfax-window-zoom1.png" "$out/qvfax-window-turned.png" && { echo "F did not turn the page"; exit 1; }
close_host
exit 0
