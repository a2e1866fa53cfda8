#!/usr/bin/env bash
# Start-up cost as a user meets it, whole process against whole process, measured in one run:
#   kqid FILE            against  file -b FILE         (goal: no slower)
#   kqview FILE OUT.png  against  kqid FILE            (goal: within 2 times)
# for a small text file. kqview runs with the user's cache of hinted advances (filled by the
# warm-up run when empty), and once more without one (XDG_CACHE_HOME where none can be made,
# as on a first run; both commands started through env for a fair ratio).
# The commands run in turn (A B A B ...) after a warm-up, so a drift
# of the machine's speed touches both; the figures are the medians of the wall times and the
# median of the ratios pair by pair.
#   bench/startup/startup.sh [build directory] [runs]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
runs=${2:-30}
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Dear reader,\nthis is a small letter of plain text.\n' > "$work/small.txt"

# Wall time of one run of the command, in microseconds.
once() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}

# A against B: "median_a median_b median_of_ratios".
pair() {
  local -a a b
  local name=$1; shift
  local split=0
  local -a ca cb
  for x in "$@"; do
    if [ "$x" = "--vs" ]; then split=1; continue; fi
    if [ $split = 0 ]; then ca+=("$x"); else cb+=("$x"); fi
  done
  once "${ca[@]}" >/dev/null; once "${cb[@]}" >/dev/null  # warm-up
  for ((i = 0; i < runs; ++i)); do
    a+=("$(once "${ca[@]}")")
    b+=("$(once "${cb[@]}")")
  done
  python3 - "$name" "${a[*]}" "${b[*]}" <<'PY'
import statistics, sys
name, a, b = sys.argv[1], [int(x) for x in sys.argv[2].split()], [int(x) for x in sys.argv[3].split()]
ratio = statistics.median(x / y for x, y in zip(a, b))
print(f"{name}: {statistics.median(a) / 1000:.2f} ms against {statistics.median(b) / 1000:.2f} ms, ratio {ratio:.2f}")
PY
}

pair "kqid FILE / file -b FILE (goal: at most 1)" "$bin/kqid" "$work/small.txt" --vs file -b "$work/small.txt"
pair "kqview FILE OUT.png / kqid FILE (goal: at most 2)" "$bin/kqview" "$work/small.txt" "$work/out.png" --vs "$bin/kqid" "$work/small.txt"
pair "kqview FILE OUT.png without a font cache / kqid FILE" env XDG_CACHE_HOME=/proc/self "$bin/kqview" "$work/small.txt" "$work/out.png" --vs env "$bin/kqid" "$work/small.txt"
