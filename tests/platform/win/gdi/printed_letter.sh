#!/usr/bin/env bash
# A letter printed by kqview on the default PostScript printer: pdftotext finds its words,
# pdffonts shows its face embedded as a subset, and the page rasterised by pdftoppm is kept
# in $3 for eyes. Skips (77) without poppler's tools.
set -euo pipefail
kqview=$1 kqsamples=$2 out=$3
command -v pdftotext > /dev/null && command -v pdffonts > /dev/null && command -v pdftoppm > /dev/null || exit 77
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
mkdir -p "$d/win" "$out"
printf '[Printers]\r\nDefault=Page PS\r\nPage PS=PSCRIPT,LPT1:\r\n[Page PS]\r\nResolution=300\r\nTechnology=PostScript\r\nOutput=PDF\r\n' > "$d/win/PRINTERS.INI"
"$kqsamples" "$d" > /dev/null
WINDIR=$d/win "$kqview" --wait --print "$d/letter.pdf" "$d/LETTER.FTD" > "$d/kqview.txt"
grep -q 'VWM_PRINTEX 0' "$d/kqview.txt"
pdftotext -enc UTF-8 "$d/letter.pdf" "$d/letter.txt"
for words in "Dear reader," "This letter was written by the project's FulText fixture writer." "Line 5 of the sample letter."; do
  grep -qF "$words" "$d/letter.txt" || { echo "not found: $words"; cat "$d/letter.txt"; exit 1; }
done
pdffonts "$d/letter.pdf" | grep -E 'TrueType +WinAnsi +yes +yes +yes' > /dev/null || { pdffonts "$d/letter.pdf"; exit 1; }
cp "$d/letter.pdf" "$out/letter.pdf"
pdftoppm -r 100 -png -singlefile "$d/letter.pdf" "$out/letter"
echo "printed letter: $out/letter.pdf, page $out/letter.png"
