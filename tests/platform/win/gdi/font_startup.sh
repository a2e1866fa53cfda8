#!/usr/bin/env bash
# Fonts load when text is first measured or drawn, and only the faces drawn: kqid opens no
# font, no fontconfig file and no kept advances or shapes; kqview showing a letter in Arial reads
# fontconfig's setup once and opens only the Liberation faces it shows, none of the built-in
# raster faces' sources. The metric-compatible faces come from the system's font list without
# reading fontconfig's rule files, and are the files fontconfig's full setup matches (fc-match).
# A later run takes the faces found from the cache and reads nothing of fontconfig's.
# Skips (77) without strace.
set -euo pipefail
kqid=$1 kqview=$2 kqsamples=$3
command -v strace > /dev/null || exit 77
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
export XDG_CACHE_HOME=$d/cache  # starts empty
"$kqsamples" "$d" > /dev/null
opened() { grep -v ENOENT "$1" | grep -o 'openat([^"]*"[^"]*"' | sed 's/.*"\(.*\)"/\1/'; }

strace -f -qq -e trace=openat -o "$d/kqid.trace" "$kqid" "$d/LETTER.FTD" > /dev/null
if opened "$d/kqid.trace" | grep -E '^/usr/share/fonts/|^/etc/fonts/|fontconfig/.*cache|pellora/(advances|shapes)-'; then
  echo "kqid opened font files"; exit 1
fi

strace -f -qq -e trace=openat -o "$d/kqview.trace" "$kqview" --size 320x200 "$d/LETTER.FTD" > /dev/null
opened "$d/kqview.trace" | grep -E '\.(ttf|otf|pfb|t1)$' | sort -u > "$d/faces"
cat "$d/faces"
grep -q 'LiberationSans-Regular' "$d/faces" || { echo "the letter's face was not opened"; exit 1; }
if grep -v '/Liberation' "$d/faces"; then echo "faces opened that nothing drew"; exit 1; fi
n=$(opened "$d/kqview.trace" | grep -c '^/etc/fonts/fonts.conf$' || true)
[ "$n" -eq 1 ] || { echo "fontconfig's setup read $n times"; exit 1; }
strace -f -qq -e trace=openat -o "$d/again.trace" "$kqview" --size 320x200 "$d/LETTER.FTD" > /dev/null
if opened "$d/again.trace" | grep -E '^/etc/fonts/|fontconfig/.*cache|/\.uuid$'; then
  echo "fontconfig read again for faces found before"; exit 1
fi
opened "$d/again.trace" | grep -E '\.(ttf|otf|pfb|t1)$' | sort -u | diff "$d/faces" - || { echo "other faces the second time"; exit 1; }
# What the kept faces depend on changed, the file damaged, fontconfig pointed elsewhere: it is
# read again (and the same faces come out).
kept=$XDG_CACHE_HOME/pellora/fontmatch
grep -q '^match	Liberation Sans:' "$kept" || { echo "the face found was not kept"; exit 1; }
cp "$kept" "$d/kept"
for how in stale damaged elsewhere; do
  cp "$d/kept" "$kept"
  env=()
  case $how in
    stale) sed -i 's/^\(dir	[^	]*	\)[0-9]/\19/' "$kept" ;;  # a directory's identity changed
    damaged) head -c 100 "$d/kept" > "$kept" ;;
    elsewhere) env=(FONTCONFIG_FILE=/etc/fonts/fonts.conf) ;;
  esac
  env "${env[@]}" strace -f -qq -e trace=openat -o "$d/$how.trace" "$kqview" --size 320x200 "$d/LETTER.FTD" > /dev/null
  opened "$d/$how.trace" | grep '^/etc/fonts/fonts.conf$' > /dev/null || { echo "$how: fontconfig not read"; exit 1; }
  opened "$d/$how.trace" | grep -E '\.(ttf|otf|pfb|t1)$' | sort -u | diff "$d/faces" - || { echo "$how: other faces"; exit 1; }
done

# A plain text file, shown in hex: the scroll bars fill their boxes with no text, which opens
# no face (their system font is Liberation Sans Bold).
printf 'Dear reader,\nthis is a small letter of plain text.\n' > "$d/small.txt"
strace -f -qq -e trace=openat -o "$d/plain.trace" "$kqview" "$d/small.txt" "$d/small.png" > /dev/null
opened "$d/plain.trace" | grep -E '\.(ttf|otf|pfb|t1)$' | sort -u > "$d/plainfaces"
cat "$d/plainfaces"
if grep 'LiberationSans-Bold' "$d/plainfaces"; then echo "a face opened for fills without text"; exit 1; fi

# A memo in Arial and Times New Roman, plain and bold: the faces fontconfig's full setup
# gives for those families and weights, found without its rule files.
strace -f -qq -e trace=openat -o "$d/memo.trace" "$kqview" --size 320x200 "$d/MEMO.SMT" > /dev/null
if opened "$d/memo.trace" | grep '/conf\.d/'; then echo "fontconfig's rule files were read"; exit 1; fi
opened "$d/memo.trace" | grep -E '\.(ttf|otf|pfb|t1)$' | sort -u > "$d/memofaces"
if command -v fc-match > /dev/null; then
  for q in 'Liberation Sans:regular' 'Liberation Sans:bold' 'Liberation Serif:regular' 'Liberation Serif:bold'; do
    fc-match -f '%{file}\n' "$q:scalable=true"
  done | sort -u > "$d/matched"
  diff "$d/matched" "$d/memofaces" || { echo "faces other than fontconfig's matches"; exit 1; }
fi
