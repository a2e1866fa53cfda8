#!/usr/bin/env bash
# Builds everything and runs the main job on the bundled sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
if [ -x "$root/scripts/sample.sh" ]; then
  exec bash "$root/scripts/sample.sh"
fi
echo "Built into $root/build/bin:"
ls -1 "$root/build/bin"
