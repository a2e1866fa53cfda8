#!/usr/bin/env bash
# qvvimbo --step under Xvfb: the configuration dialog opened by the script, its "Available
# icons" list scrolled by clicks on its scroll arrows (three down, one up) with every row
# painted again, Esc closing the dialog, the png step waiting for a key, and closing the host
# window ending the run.
# Usage: qvvimbo_window.sh BINDIR OUTDIR
set -u
bin=$1 out=$2
. "$(dirname "$0")/xvfb.sh"
mkdir -p "$work/c/sets"
printf 'IC2\0\0Work\0\0\0\0\0\0\0\0\0\0\0\0\0\x65\0\0\x66\0' > "$work/c/sets/work.vmb"
cat > "$work/script" <<END
sethost
setdir 0 c:\\sets
library 1 $bin/VIMBOSMP.DLL
position 2
bar
send 1047 0 Work
send 1036 1
png $work/host.png
END
DOSDRIVE_C="$work/c" "$bin/qvvimbo" --step "$work/script" > "$work/out" 2>&1 &
hpid=$!
display_window
shot "$work/before.png"
# The list's icon column, 20 pixels wide over the six rows that hold icons once the list is
# scrolled by two: the share of it that is white.
white() { convert "$1" -crop 20x144+90+84 +repage -fill black +opaque white -format '%[fx:mean]' info: 2>/dev/null; }
[ "$(pixel "$work/before.png" 229 294)" = "0,0,0" ] || { echo "no down arrow at (229, 294)"; exit 1; }
for i in 1 2 3; do click 229 294; done
click 229 89
sleep 0.3
shot "$out/qvvimbo-window-scrolled.png"
w=$(white "$out/qvvimbo-window-scrolled.png")
echo "white share of the icon column: before $(white "$work/before.png"), scrolled $w"
awk "BEGIN { exit !($w < 0.05) }" || { echo "the scrolled list is not painted"; exit 1; }
cmp -s "$work/before.png" "$out/qvvimbo-window-scrolled.png" && { echo "the list did not scroll"; exit 1; }
xdotool key Escape 2>/dev/null
wait_for "press a key to go on"
[ -s "$work/host.png" ] || { echo "no host picture"; exit 1; }
xdotool key space 2>/dev/null
wait_for "the script has run"
close_host
exit 0
