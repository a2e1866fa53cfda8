#!/usr/bin/env bash
# qvvelk --window under Xvfb, in a viewer host installed in DIR: the Viewing Options dialog
# on the display answered with a click on OK or with the Enter key, the picture shown in a
# frame window, the key 3 zooming it, and closing the window ending the run.
# Usage: qvvelk_window.sh DIR PICTURE OUTDIR [click|enter] [WIDTHxHEIGHT]
set -u
dir=$1 picture=$2 out=$3 answer=${4:-click} size=${5:-400x300}
. "$(dirname "$0")/xvfb.sh"
(cd / && WINDIR="$dir/win" QVUTILINI="$dir/QVUTIL.INI" TMPDIR="$dir" "$dir/qvvelk" "$picture" --size "$size" --window) \
  > "$work/out" 2>&1 &
hpid=$!
display_window
sleep 0.5
shot "$out/qvvelk-window-$answer-dialog.png"
if [ "$answer" = enter ]; then
  xdotool key Return 2>/dev/null
  sleep 0.3
else
  click 380 311  # OK
fi
wait_for "shown .bmp 240x160 zoom 1"
sleep 0.3
shot "$work/zoom1.png"
# The picture's red top and blue bottom, the viewer's white beside it.
[ "$(pixel "$work/zoom1.png" 100 26)" != "255,255,255" ] || { echo "the picture is not on the screen"; exit 1; }
[ "$(pixel "$work/zoom1.png" 100 180)" != "255,255,255" ] || { echo "the picture's last rows are not on the screen"; exit 1; }
[ "$(pixel "$work/zoom1.png" 300 100)" = "255,255,255" ] || { echo "the picture is not at its size"; exit 1; }
xdotool key 3 2>/dev/null
sleep 0.5
shot "$out/qvvelk-window-$answer-zoom3.png"
cmp -s "$out/qvvelk-window-$answer-dialog.png" "$work/zoom1.png" && { echo "the dialog did not close"; exit 1; }
cmp -s "$work/zoom1.png" "$out/qvvelk-window-$answer-zoom3.png" && { echo "the key 3 did not zoom"; exit 1; }
close_host
exit 0
