#!/usr/bin/env bash
# Builds everything into build/ (GCC, RelWithDebInfo). Extra arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc "$@" >/dev/null
cmake --build "$root/build" -j"$(nproc)"
