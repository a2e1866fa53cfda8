#!/usr/bin/env bash
# qvtext shows a tab as spacing to the next stop of eight columns: a text with tabs gives the
# same picture as the text with those tabs written as spaces.
# Usage: tab.sh BINDIR
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user"
printf '[Directories]\nUser=%s\nProgram=%s\n' "$work/user" "$bin" > "$work/QVUTIL.INI"
printf 'a\tb\tc\nname:\tvalue\n\tindented\n' > "$work/tabs.txt"
printf 'a       b       c\nname:   value\n        indented\n' > "$work/spaces.txt"
for f in tabs spaces; do
  QVUTILINI="$work/QVUTIL.INI" TMPDIR="$work" "$bin/qvtext" "$work/$f.txt" --size 320x80 --png "$work/$f.png" > /dev/null ||
    { echo "qvtext failed on $f.txt"; exit 1; }
done
cmp "$work/tabs.png" "$work/spaces.png" || { echo "tabs are not shown as spacing"; exit 1; }
