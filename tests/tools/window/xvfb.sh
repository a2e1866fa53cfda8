# Sourced by the hosts' --window tests: Xvfb on a free display, the display window found,
# pixels of screenshots, and the host's end once its window is closed. Every test exits 77
# (skipped) where Xvfb, xdotool or ImageMagick is missing. XVFB_SCREEN sets the screen
# (1024x768x24).
for tool in Xvfb xdotool import convert; do command -v $tool >/dev/null || exit 77; done
work=$(mktemp -d)
xpid= hpid=
cleanup() {
  [ -n "$hpid" ] && kill "$hpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for n in $(seq $((300 + $$ % 300)) $((340 + $$ % 300))); do
  [ -e /tmp/.X$n-lock ] && continue
  Xvfb :$n -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  sleep 0.5
  if kill -0 $xpid 2>/dev/null; then export DISPLAY=:$n; break; fi
  xpid=
done
[ -n "$xpid" ] || { echo "Xvfb did not start"; exit 1; }

# display_window: waits for the host's display window; its id in $win.
display_window() {
  win=$(timeout 20 xdotool search --sync --name 'WIN16 Screen' 2>/dev/null | head -1)
  [ -n "$win" ] || { echo "no display window"; cat "$work/out" 2>/dev/null; exit 1; }
  xdotool windowmove "$win" 0 0 2>/dev/null
  xdotool windowfocus --sync "$win" 2>/dev/null
  sleep 0.5
}
# shot FILE: the display window as PNG.
shot() { import -window "$win" "$1"; }
# pixel FILE X Y: "R,G,B" of one pixel.
pixel() { convert "$1" -crop 1x1+$2+$3 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2>/dev/null; }
# click X Y: a left click at screen point (X, Y).
click() { xdotool mousemove --window "$win" "$1" "$2" click 1 2>/dev/null; sleep 0.3; }
# wait_for TEXT: until the host has printed a line holding TEXT (10 s at most).
wait_for() {
  for i in $(seq 100); do grep -q -- "$1" "$work/out" 2>/dev/null && return 0; sleep 0.1; done
  echo "no \"$1\" from the host"; cat "$work/out"; exit 1
}
# close_host: closes the display window as a window manager does; the host must end within 5 s with status 0.
close_host() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/wm_close.py" "$win"
  for i in $(seq 50); do kill -0 $hpid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $hpid 2>/dev/null; then echo "the host did not end when its window was closed"; exit 1; fi
  wait $hpid; rc=$?
  hpid=
  [ $rc = 0 ] || { echo "the host ended with $rc"; cat "$work/out"; exit 1; }
}
