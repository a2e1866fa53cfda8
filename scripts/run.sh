#!/usr/bin/env bash
# Builds what the main job runs (the programs, tools and libraries, no tests) and runs it on
# the bundled samples.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target shipped
if [ -x "$root/scripts/sample.sh" ]; then
  exec bash "$root/scripts/sample.sh"
fi
echo "Built into $root/build/bin:"
ls -1 "$root/build/bin"
