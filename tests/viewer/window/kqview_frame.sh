#!/usr/bin/env bash
# kqview --window under Xvfb, its frame driven as a person drives it: the desktop resizes the
# display's window (the screen and the view follow), the frame's corner is dragged with the
# mouse (the view is laid out again in the smaller frame), and Alt+F4 ends kqview with no
# process left. The pictures stay in OUTDIR. Skipped (77) where Xvfb, xdotool or ImageMagick
# is missing.
# Usage: kqview_frame.sh KQVIEW OUTDIR
set -u
kqview=$1 out=$2
XVFB_SCREEN=1280x1024x24
source "$(dirname "$0")/../../tools/window/xvfb.sh"
python3 -c "import sys; sys.stdout.buffer.write(b''.join(b'%016X' % (16*i) for i in range(4096)))" > "$work/data.bin"
"$kqview" --window --size 640x480 "$work/data.bin" > "$work/kqview.out" 2>&1 &
hpid=$!
id=$(timeout 20 xdotool search --sync --name 'WIN16 Screen' 2>/dev/null | head -1)
[ -n "$id" ] || { echo "no display window"; cat "$work/kqview.out"; exit 1; }
xdotool windowmove "$id" 0 0 2>/dev/null
xdotool windowfocus --sync "$id" 2>/dev/null
sleep 0.5
size() { xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p'; }
[ "$(size)" = "640x480" ] || { echo "the display's window is $(size), not the frame's 640x480"; exit 1; }
# The pixel at x,y of a picture as "r,g,b".
px() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info: 2>/dev/null; }
desk=192,192,192

# The desktop makes the display's window larger: the screen and the frame that filled it follow.
xdotool windowsize "$id" 800 600 2>/dev/null
sleep 0.8
import -window "$id" "$out/kqview-frame-desktop-resized.png"
[ "$(size)" = "800x600" ] || { echo "the window did not take 800x600"; exit 1; }
# The frame's black outline now runs along the right and bottom edges of the 800x600 screen,
# and the view's scroll bar came with it: no desktop showing at the right.
[ "$(px "$out/kqview-frame-desktop-resized.png" 799 300)" = "0,0,0" ] || { echo "the frame did not follow the screen"; exit 1; }
[ "$(px "$out/kqview-frame-desktop-resized.png" 700 300)" != "$desk" ] || { echo "desktop shows where the view should be"; exit 1; }

# The frame's bottom-right corner dragged in by the mouse: the frame shrinks to 500x380 and
# the view is laid out again inside it; the desktop shows beyond.
xdotool mousemove --window "$id" 798 598 2>/dev/null; sleep 0.2
xdotool mousedown 1; sleep 0.2
xdotool mousemove --window "$id" 650 500 2>/dev/null; sleep 0.2
xdotool mousemove --window "$id" 498 378 2>/dev/null; sleep 0.2
xdotool mouseup 1; sleep 0.8
import -window "$id" "$out/kqview-frame-dragged.png"
[ "$(px "$out/kqview-frame-dragged.png" 499 200)" = "0,0,0" ] || { echo "the frame's right edge is not at 499"; exit 1; }
[ "$(px "$out/kqview-frame-dragged.png" 600 200)" = "$desk" ] || { echo "no desktop beyond the dragged frame"; exit 1; }
[ "$(px "$out/kqview-frame-dragged.png" 250 379)" = "0,0,0" ] || { echo "the frame's bottom edge is not at 379"; exit 1; }
# The view's vertical scroll bar sits just inside the new frame: its arrow box's black
# outline at the frame's inner edge, not out at the old width.
[ "$(px "$out/kqview-frame-dragged.png" 650 200)" = "$desk" ] || { echo "the view kept its old width"; exit 1; }

# Alt+F4 closes the frame; kqview ends and leaves no process.
xdotool key --window "$id" alt+F4 2>/dev/null
for i in $(seq 50); do kill -0 $hpid 2>/dev/null || break; sleep 0.1; done
if kill -0 $hpid 2>/dev/null; then echo "kqview did not end on Alt+F4"; cat "$work/kqview.out"; exit 1; fi
wait $hpid; rc=$?
hpid=
[ "$rc" = 0 ] || { echo "kqview ended with $rc"; cat "$work/kqview.out"; exit 1; }
# No process still runs on this test's data (a child or a stray copy).
left=
for cmd in /proc/[0-9]*/cmdline; do
  tr '\0' ' ' < "$cmd" 2>/dev/null | grep -q "$work/data.bin" && left="$left ${cmd//[^0-9]/}"
done
[ -z "$left" ] || { echo "processes left:$left"; exit 1; }
exit 0
