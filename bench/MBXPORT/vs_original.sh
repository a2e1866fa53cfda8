#!/bin/sh
# Whole MBXPORT runs of this tree against those of an older commit, on one mailbox and in
# turn (old, new, old, new, ...), so that both meet the same machine: each run's wall time,
# the medians and the median of the pair ratios (old / new).
#
#   bench/MBXPORT/vs_original.sh [ENTRIES [PAIRS]]     (defaults 40000 and 3)
#
# BUILD: this tree's build directory (default build; it needs the targets MBXPORT and
# mbxport_bench). ORIGINAL: the commit to compare with (default bb5505f, the last before the
# DOS stand-in kept its handles' positions). ORIGINAL_TREE: where that commit is checked out
# and built (default a git worktree in /tmp/mbxport-original; only its MBXPORT is built).
set -eu
n=${1:-40000}
pairs=${2:-3}
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$here/build}
original=${ORIGINAL:-bb5505f}
orig_tree=${ORIGINAL_TREE:-/tmp/mbxport-original}

cmake --build "$build" --target MBXPORT mbxport_bench >/dev/null
if [ ! -d "$orig_tree" ]; then
    git -C "$here" worktree add --detach "$orig_tree" "$original" >/dev/null
fi
if [ ! -f "$orig_tree/build/build.ninja" ]; then
    cmake -S "$orig_tree" -B "$orig_tree/build" -G Ninja >/dev/null
fi
cmake --build "$orig_tree/build" --target MBXPORT >/dev/null

# Upper-case names: a DOS name in another case is looked up in its directory's listing,
# and /tmp's listing changes all the time on a shared machine.
root=/tmp/MBXVS$$
mkdir -p "$root/WORK"
trap 'rm -rf "$root"' EXIT
"$build/bench/mbxport_bench" --mailbox "$root/OLD" "$n"

run() {  # run BINARY: one import into a fresh NEW; prints its wall time in seconds
    rm -rf "$root/NEW"
    mkdir "$root/NEW"
    start=$(date +%s.%N)
    (cd "$root/WORK" && "$1" "Owner, Olga" SECRET "$root/OLD" "$root/NEW" >/dev/null) ||
        { echo "MBXPORT failed: $1" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.3f\n", $2 - $1 }'
}

echo "MBXPORT, $n entries and $n messages: original $original against $(git -C "$here" rev-parse --short HEAD)"
old_times=""
new_times=""
ratios=""
i=0
while [ "$i" -lt "$pairs" ]; do
    i=$((i + 1))
    o=$(run "$orig_tree/build/bin/MBXPORT")
    m=$(run "$build/bin/MBXPORT")
    r=$(echo "$o $m" | awk '{ printf "%.2f", $1 / $2 }')
    echo "pair $i: original $o s, now $m s, ratio $r"
    old_times="$old_times $o"
    new_times="$new_times $m"
    ratios="$ratios $r"
done
median() { echo "$@" | tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median: original $(median $old_times) s, now $(median $new_times) s, ratio $(median $ratios)"
