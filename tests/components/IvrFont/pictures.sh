#!/usr/bin/env bash
# Lays paragraphs out with fsmap: the screen (PNG) beside the printed page (PDF turned to
# PNG by pdftoppm), into $1 for eyes; fails when a run fails or the two differ in lines.
set -euo pipefail
out=$1
mkdir -p "$out"
win=$(mktemp -d)
trap 'rm -rf "$win"' EXIT
printf '[Printers]\r\nDefault=Page PS\r\nPage PS=PSCRIPT,LPT1:\r\n[Page PS]\r\nResolution=300\r\nTechnology=PostScript\r\nOutput=PDF\r\n' > "$win/PRINTERS.INI"
im=(convert)
id=(identify)
command -v magick > /dev/null && im=(magick) && id=(magick identify)
run() {
  local name=$1
  shift
  WINDIR=$win "$PELLORA_BIN/fsmap" "$@" --screen "$out/$name.screen.png" --print "$out/$name.pdf" > "$out/$name.txt"
  pdftoppm -r 96 -png -singlefile "$out/$name.pdf" "$out/$name.page"
  # the printed text area (the page's margin of half an inch cropped away) beside the screen
  "${im[@]}" "$out/$name.page.png" -crop "$("${id[@]}" -format '%wx%h' "$out/$name.screen.png")+48+48" +repage \
    "$out/$name.page.crop.png"
  "${im[@]}" "$out/$name.screen.png" "$out/$name.page.crop.png" -background white -splice 12x0 +append "$out/$name.png"
  rm -f "$out/$name.page.crop.png"
  grep -q '^screen font: "' "$out/$name.txt"
}
run arial12
run times10_bold_wide --face "Times New Roman" --points 10 --weight 700 --percent 120 --column 3
run courier11 --face "Courier New" --points 11 --column 3.5
ls "$out"/*.png
