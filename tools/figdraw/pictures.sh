#!/usr/bin/env bash
# Draws the sample drawing with figdraw for eyes, into $1: on a display reference and on a
# printer reference (PNG), printed (PDF, turned to PNG by pdftoppm), after edits, and again
# from the binary stream that figdraw wrote, which must read back and write the same bytes.
set -euo pipefail
out=$1
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
win=$(mktemp -d)
trap 'rm -rf "$win"' EXIT
printf '[Printers]\r\nDefault=Page PS\r\nPage PS=PSCRIPT,LPT1:\r\n[Page PS]\r\nResolution=300\r\nTechnology=PostScript\r\nOutput=PDF\r\nFonts=Courier,Helvetica\r\n' > "$win/PRINTERS.INI"
fd() { WINDIR=$win "$PELLORA_BIN/figdraw" "$@"; }
in=$here/samples/shapes.fmt
fd "$in" --png "$out/display.png" --pdf "$out/page.pdf" > "$out/display.txt"
fd "$in" --printer --png "$out/printer.png" --out "$out/shapes.bin" > "$out/printer.txt"
pdftoppm -r 96 -png -singlefile "$out/page.pdf" "$out/page"
# edits: everything rotated by 30 degrees; the group mirrored and its text made larger; all
# stretched to twice the width, keeping the text heights
fd "$in" --printer --select-all --rotate 300 --png "$out/rotated.png" > "$out/rotated.txt"
fd "$in" --printer --select-all --deselect --fit 0,0,7200,4320 --stretch 0,0,1,1 \
  --png "$out/unchanged.png" > "$out/unchanged.txt"
fd "$in" --printer --select-all --group --mirror x --undo --png "$out/undone.png" > "$out/undone.txt"
fd "$in" --printer --fit 0,0,14400,4320 --png "$out/wide.png" > "$out/wide.txt"
fd "$in" --printer --select-all --text "Times New Roman,300,0,1" --pdf "$out/retyped.pdf" --png "$out/retyped.png" \
  > "$out/retyped.txt"
# the stream written reads back and writes the same bytes (both drawn on the same reference,
# which keeps the texts' character extra)
fd "$out/shapes.bin" --printer --png "$out/from-stream.png" --out "$out/again.bin" > "$out/again.txt"
cmp "$out/shapes.bin" "$out/again.bin"
grep -q '^read: 9 objects' "$out/again.txt"
grep -q '^undo: 1, 1 objects, 0 selected' "$out/undone.txt"
ls "$out"/*.png
