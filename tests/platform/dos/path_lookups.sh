#!/usr/bin/env bash
# Opening one file again and again walks its directories once: later opens look at the
# directory they lead to, at each directory whose listing gave a component (its upper-case
# twin and its times) and at the file, not at every component again. Counts the stat and
# getcwd calls of 401 opens against those of 1 open under strace. Skips (77) without strace.
set -euo pipefail
probe=$1
command -v strace > /dev/null || exit 77
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
mkdir -p "$d/UP/POST/MAIL/BOX" "$d/low/post/Mail/Box"
echo x > "$d/UP/POST/MAIL/BOX/FILE"
echo x > "$d/low/post/Mail/Box/FILE"
calls() {  # calls DRIVE-ROOT N: stat and getcwd calls of N opens of M:\POST\MAIL\BOX\FILE
  DOSDRIVE_M=$1 strace -f -qq -c -e trace=newfstatat,stat,lstat,statx,getcwd -o "$d/count" \
    "$probe" open "$2" 'M:\POST\MAIL\BOX\FILE' > /dev/null
  awk '$NF == "total" { print $4 }' "$d/count"
}
check() {  # check DRIVE-ROOT BOUND: the calls of each further open are at most BOUND
  local one many each
  one=$(calls "$1" 1)
  many=$(calls "$1" 401)
  each=$(( (many - one) / 400 ))
  echo "$1: $one calls for one open, $each for each further one (at most $2)"
  [ "$each" -le "$2" ] || { echo "directories walked again"; exit 1; }
}
check "$d/UP" 4    # the directory, the file, the handle's identity, the working directory
check "$d/low" 10  # and two for each of the three listed components
