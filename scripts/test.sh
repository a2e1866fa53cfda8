#!/usr/bin/env bash
# Builds everything and runs the whole test suite: every target with GCC and with clang,
# warnings as errors, the export check and a build with the tests turned off, the unit and
# end-to-end tests of the GCC build, then every fuzz harness built with clang and libFuzzer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Every target, warnings as errors, so the tree stays warning-free.
bash "$root/scripts/build.sh" -DPELLORA_WERROR=ON
# Every viewer library exports only its table and the declarations marked KQ_EXPORT, WIN16.DLL
# only what its headers mark WIN_EXPORT.
bash "$root/scripts/check-exports.sh" "$root/build"
# The tree builds with the tests turned off (programs, tools, benchmarks and fuzz harnesses).
cmake -S "$root" -B "$root/build-notests" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DPELLORA_TESTS=OFF -DPELLORA_WERROR=ON >/dev/null
cmake --build "$root/build-notests" -j"$jobs"
# Every target builds with clang too, warnings as errors.
cmake -S "$root" -B "$root/build-clang" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DPELLORA_WERROR=ON >/dev/null
cmake --build "$root/build-clang" -j"$jobs"
ctest --test-dir "$root/build" -LE fuzz -j"$jobs" --output-on-failure --timeout 900

# Fuzz harnesses: rebuilt with clang and libFuzzer (the printer drivers beside them), each run
# for a fixed time; an UndefinedBehaviorSanitizer report fails the run.
if ! grep -rqs "pellora_fuzzer" "$root" --include=CMakeLists.txt --exclude-dir=build --exclude-dir=build-fuzz --exclude-dir=cmake; then
  exit 0
fi
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DPELLORA_LIBFUZZER=ON -DPELLORA_BENCH=OFF -DPELLORA_WERROR=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs" --target fuzzers
ctest --test-dir "$root/build-fuzz" -L fuzz -j"$jobs" --output-on-failure
