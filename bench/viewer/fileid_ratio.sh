#!/usr/bin/env bash
# Runs the identification benchmark and prints how identification compares with file(1)
# over the same list and with opening and reading 8 KB of each file.
#   bench/viewer/fileid_ratio.sh [build directory]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
pairs=$(mktemp)
trap 'rm -f "$out" "$pairs"' EXIT
"$build/bench/bench_kqfileid" --benchmark_filter='BM_(KqfileidIdentify|OpenRead8K|FileCommand)/' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
"$build/bench/bench_kqfileid" --benchmark_filter='BM_IdentifyOverOpenRead' --benchmark_format=json >"$pairs"
python3 - "$out" "$pairs" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
pair = json.load(open(sys.argv[2]))["benchmarks"][0]
t = {r["run_name"].split("/")[0]: r for r in runs if r.get("aggregate_name") == "median"}
files = int(t["BM_KqfileidIdentify"]["files"])
ms = {k: t[k]["real_time"] for k in t}
ident, floor, magic = ms["BM_KqfileidIdentify"], ms["BM_OpenRead8K"], ms.get("BM_FileCommand")
print(f"files: {files}")
print(f"identification: {ident:.1f} ms ({ident * 1000 / files:.1f} us a file)")
print(f"open and read 8 KB: {floor:.1f} ms ({floor * 1000 / files:.1f} us a file)")
print(f"identification / open-and-read: {ident / floor:.2f}")
print(f"the same, passes in turn: {pair['identify_ms']:.1f} ms / {pair['open_read_ms']:.1f} ms, "
      f"median ratio of the pairs {pair['ratio']:.2f} (target: at most 2)")
if magic:
    print(f"file -b -f: {magic:.1f} ms ({magic * 1000 / files:.1f} us a file)")
    print(f"file / identification: {magic / ident:.1f} (target: at least 10)")
PY
