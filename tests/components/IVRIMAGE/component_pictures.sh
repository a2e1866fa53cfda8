#!/usr/bin/env bash
# The picture component end to end: QVTAVLO loads IVRIMAGE.DLL for TIFF files listed in
# qvfilter.ini and velkhost shows a picture made by ImageMagick on the true-colour, 256-,
# 16-colour and monochrome displays (with the processing dialog, revert, a pan and a click),
# copies it to the clipboard and prints it with each halftone, whole and in three bands.
# Pictures land in $1 for eyes; the run fails when a step fails, when revert does not bring
# the first picture back, or when a band file is left behind.
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/install" "$out/tmp"
for f in velkhost QVTAVLO.DLL WIN16.DLL IVRIMAGE.DLL PSCRIPT.DRV; do cp "$PELLORA_BIN/$f" "$out/install/"; done
printf '[QVVelk]\nMenuChoices=Image\n[Servers]\nImage=IVRIMAGE.DLL,Image,.tif\n' > "$out/install/qvfilter.ini"
im=/usr/bin/convert
[ -x /usr/bin/magick ] && im=/usr/bin/magick
"$im" -size 320x200 gradient:black-white -fill black -draw "circle 200,100 200,40" \
  -fill white -draw "rectangle 20,20 90,70" -fill gray50 -draw "rectangle 20,120 90,180" \
  -alpha off -colorspace Gray -type Grayscale -depth 8 -density 100 -units PixelsPerInch \
  -compress lzw "$out/picture.tif"
# Normalised difference of two pictures seen from afar (blue noise differs run to run).
differ() {
  local e
  "$im" "$1" -scale 10% "$out/a.png"
  "$im" "$2" -scale 10% "$out/b.png"
  e=$(compare -metric RMSE "$out/a.png" "$out/b.png" null: 2>&1 || true)
  e=${e#*(}
  e=${e%)*}
  awk -v e="$e" -v t="$3" 'BEGIN { exit !(e > t) }'
}
host() {
  (cd / && TMPDIR="$out/tmp" WINDIR="$out/install/nowhere" "$out/install/velkhost" QVVelk "$out/install/qvvelk.tbl" "$@")
}
for colors in 0 256 16 2; do
  d="$out/display$colors"
  mkdir -p "$d"
  WIN_DISPLAY_COLORS=$colors host show .tif "$out/picture.tif" "$d" size 320x200 \
    dialog 65 75 0 20 1 command 10002 pan 50 25 click copy > "$d/log.txt"
  if differ "$d/step1.png" "$d/step3.png" 0.05; then echo "display $colors: revert did not restore the picture"; exit 1; fi
  differ "$d/step1.png" "$d/step2.png" 0.15 || { echo "display $colors: the dialog changed nothing"; exit 1; }
  [ -s "$d/clipboard.png" ]
done
for ht in 10104 10102 10101 10106; do
  d="$out/print$ht"
  mkdir -p "$d"
  host show .tif "$out/picture.tif" "$d" size 320x200 command "$ht" print 1 print 3 > "$d/log.txt"
  for p in print1 print3; do pdftoppm -r 60 -png "$d/$p.pdf" "$d/$p"; done
done
if ls "$out/tmp" | grep -qi '^~ptt'; then echo "band file left behind"; exit 1; fi
ls "$out"/*/*.png
