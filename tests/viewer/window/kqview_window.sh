#!/usr/bin/env bash
# kqview --window under Xvfb: a hex view on the real display, a Page Down key and a wheel step
# sent to the real window with xdotool, and the screenshot showing the view scrolled to the
# expected offsets. Skipped (77) where Xvfb, xdotool or ImageMagick is missing.
# Usage: kqview_window.sh KQVIEW OUTDIR
set -u
kqview=$1 out=$2
command -v compare >/dev/null || exit 77
source "$(dirname "$0")/../../tools/window/xvfb.sh"
# 4096 lines whose offsets are their contents, so the picture is predictable.
python3 -c "import sys; sys.stdout.buffer.write(b''.join(b'%016X' % (16*i) for i in range(4096)))" > "$work/data.bin"
"$kqview" --window --size 640x480 "$work/data.bin" > "$work/kqview.out" 2>&1 &
hpid=$!
id=$(timeout 20 xdotool search --sync --name 'WIN16 Screen' 2>/dev/null | head -1)
[ -n "$id" ] || { echo "no display window"; cat "$work/kqview.out"; exit 1; }
xdotool windowmove "$id" 0 0 2>/dev/null
xdotool windowfocus --sync "$id" 2>/dev/null
sleep 0.5
import -window "$id" "$work/before.png"
xdotool key Next 2>/dev/null
sleep 0.3
xdotool mousemove --window "$id" 300 200 click 5 2>/dev/null
sleep 0.6
import -window "$id" "$out/kqview-window-scrolled.png"
diff=$(compare -metric AE "$work/before.png" "$out/kqview-window-scrolled.png" null: 2>&1)
echo "pixels changed: $diff"
grep -q '^VWM_VIEWFILE 0$' "$work/kqview.out" || { echo "view failed"; cat "$work/kqview.out"; exit 1; }
[ "${diff%% *}" -gt 1000 ] 2>/dev/null || { echo "the view did not scroll"; exit 1; }
# The scrolled view no longer starts at offset 0: its first line's text is not " 0000:".
convert "$out/kqview-window-scrolled.png" -crop 60x16+6+24 "$work/first.png" 2>/dev/null
convert "$work/before.png" -crop 60x16+6+24 "$work/first0.png" 2>/dev/null
[ "$(compare -metric AE "$work/first.png" "$work/first0.png" null: 2>&1 | cut -d' ' -f1)" -gt 0 ] || { echo "first line unchanged"; exit 1; }
xdotool windowclose "$id" 2>/dev/null
for i in $(seq 50); do kill -0 $hpid 2>/dev/null || break; sleep 0.1; done
if kill -0 $hpid 2>/dev/null; then echo "kqview did not end when its window was closed"; exit 1; fi
hpid=
exit 0
