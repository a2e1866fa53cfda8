#!/usr/bin/env bash
# Writes a photograph through each halftone and the three print programs as PNGs into
# $1 (for eyes), failing when a program fails.
set -euo pipefail
out=$1
mkdir -p "$out"
im=/usr/bin/convert
[ -x /usr/bin/magick ] && im=/usr/bin/magick
"$im" rose: -colorspace gray -resize 800% -depth 8 -compress lzw -define tiff:predictor=2 "$out/photo.tif"
iprun=$PELLORA_BIN/iprun
size=" 1121 738 resize  1121 737 crop_output "
five=" 0 22 64 23 128 26 192 79 255 248 5 correction	.5 blue_noise halftone 0 1 3 2 2 2 1 2 screen halftone "
seventeen=" 0 22   16 25   32 28   48 34  64 43   80 49   96 50   112 55  128 56   144 72   160 85   176 105 "
seventeen+=" 192 125    208 146   224 175   239 216  255 254  17 correction  .5 blue_noise halftone "
seventeen+=" 12 4 8 13  11 0 1 5   7 3 2 9  15 10 6 14  4 4 1 4 screen halftone "
calibration=" -345.22 408.623 -5.0076 0.0319188 -9.96519e-5 1.20733e-7 0 0 255 16320 5 polynomial lookup .25 blue_noise halftone "
run() {
  "$iprun" " tiffprocs source $2" --source "$out/photo.tif" --png "$out/$1.png" > "$out/$1.txt"
}
run source ""
run threshold " 127 threshold halftone "
run lo1 " lo1 halftone "
run blue_noise " .5 blue_noise halftone "
run screen_cells " 12 4 8 13 11 0 1 5 7 3 2 9 15 10 6 14 4 4 1 1 screen halftone "
run print_5_levels "$five$size"
run print_17_levels "$seventeen$size"
run print_calibration "$calibration$size"
ls "$out"/*.png
