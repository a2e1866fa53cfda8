#!/usr/bin/env bash
# kqview and kqsamples run as a user runs them, on the bundled samples.
# Usage: kqview_tool.sh CASE KQVIEW KQSAMPLES PICTURES
#   pages     --page 0 of LETTER.FTD and SALES.WB1 has ink where the text is
#   section   --section 1 of GRAPHS.WB1 is the bar chart, without --wait; a section the
#             file lacks fails with a message and writes no picture
#   names     file and folder names with non-ASCII characters open
#   failures  a missing file, a directory and an unreadable file fail with a message
#   samples   kqsamples on a missing directory says so
set -u
case_=$1 kqview=$2 kqsamples=$3 pictures=$4
command -v convert >/dev/null || exit 77
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export WINDIR=$work/win
mkdir -p "$WINDIR" "$pictures"
fail() { echo "FAIL: $*"; exit 1; }
# Dark pixels in a region WxH+X+Y of a picture.
ink() { convert "$1" -crop "$2" +repage -colorspace gray -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info:; }
# Pixels of one colour (within 10%) in a picture.
colour() { convert "$1" -fuzz 10% -fill white +opaque "$2" -fill black -opaque "$2" -negate -format '%[fx:round(mean*w*h)]' info:; }
"$kqsamples" "$work" || fail "kqsamples"
case $case_ in
pages)
  for s in LETTER.FTD SALES.WB1; do
    "$kqview" --page 0 "$work/$s.png" "$work/$s" > "$work/out" || fail "$s: exit $?"
    grep -q 'VWM_DRAWPAGE 0: ' "$work/out" || fail "$s: no page drawn"
    cp "$work/$s.png" "$pictures/kqview-page-$s.png"
    n=$(ink "$work/$s.png" 400x100+0+0)
    [ "$n" -gt 300 ] || fail "$s: $n dark pixels in the text area"
  done ;;
section)
  "$kqview" --section 1 "$work/GRAPHS.WB1" "$work/bars.png" > "$work/out" || fail "exit $?"
  grep -q '^section 1: 0$' "$work/out" || fail "section 1 not shown: $(grep section "$work/out")"
  cp "$work/bars.png" "$pictures/kqview-section-1.png"
  red=$(colour "$work/bars.png" '#FF0000')
  [ "$red" -gt 5000 ] || fail "$red red pixels: not the bar chart"
  "$kqview" --section 99 "$work/GRAPHS.WB1" "$work/none.png" > "$work/out" 2> "$work/err" && fail "section 99: exit 0"
  grep -q 'no section 99' "$work/err" || fail "section 99: message '$(cat "$work/err")'"
  [ ! -e "$work/none.png" ] || fail "section 99: a picture was written" ;;
names)
  mkdir -p "$work/süb"
  cp "$work/LETTER.FTD" "$work/lettér.FTD"
  cp "$work/LETTER.FTD" "$work/süb/L.FTD"
  for f in "$work/lettér.FTD" "$work/süb/L.FTD"; do
    "$kqview" "$f" "$work/n.png" > "$work/out" || fail "$f: exit $?"
    grep -q '^VWM_VIEWFILE 0$' "$work/out" || fail "$f: $(grep VWM_VIEWFILE "$work/out")"
  done ;;
failures)
  mkdir -p "$work/adir"
  cp "$work/LETTER.FTD" "$work/locked.FTD"
  chmod 000 "$work/locked.FTD"
  for f in "$work/absent.FTD" "$work/adir" "$work/locked.FTD"; do
    [ "$f" = "$work/locked.FTD" ] && [ -r "$f" ] && continue  # root reads it anyway
    "$kqview" "$f" "$work/f.png" > "$work/out" 2> "$work/err" && fail "$f: exit 0"
    grep -q "kqview: $f cannot be viewed: " "$work/err" || fail "$f: message '$(cat "$work/err")'"
    [ ! -e "$work/f.png" ] || fail "$f: a picture was written"
  done ;;
samples)
  "$kqsamples" "$work/missing" 2> "$work/err" && fail "exit 0"
  grep -q "does not exist" "$work/err" || fail "message '$(cat "$work/err")'"
  : > "$work/plain"
  "$kqsamples" "$work/plain" 2> "$work/err" && fail "a file: exit 0"
  grep -q "is not a directory" "$work/err" || fail "a file: message '$(cat "$work/err")'" ;;
*) fail "unknown case $case_" ;;
esac
echo ok
