#!/usr/bin/env bash
# The whole test suite:
#   1. an optimized build with warnings as errors: unit, end-to-end, fault
#      campaign, model-check and package tests (and the microbenchmarks,
#      built only);
#   2. the same tests but the package test, built with the address and
#      undefined-behaviour sanitizers;
#   3. a one-minute fuzzing run (needs Clang and its fuzzer runtime);
#   4. the unit, end-to-end and model tests cross-built for s390x, a
#      big-endian host, under qemu-user (needs g++-s390x-linux-gnu, qemu-user);
#   5. the sources checked against .clang-format.
# A step whose tools are missing is skipped with the reason; .ci/run
# installs them all. Run one part alone with, for example,
#   ctest --test-dir build-test -L campaign
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
skipped=()

run_suite() {  # preset, extra CMake options...
  local preset=$1
  shift
  echo "== $preset"
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

has_benchmark=OFF
[ -d /usr/lib/x86_64-linux-gnu/cmake/benchmark ] || [ -d /usr/lib/cmake/benchmark ] && has_benchmark=ON
run_suite tests -DDEDUP_BENCHMARKS=$has_benchmark
run_suite debug-sanitize

echo "== fuzzing"
if command -v clang++ >/dev/null && compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null; then
  scripts/fuzz.sh 60
else
  skipped+=("fuzzing: needs clang and libclang-rt-dev")
fi

echo "== s390x"
if command -v s390x-linux-gnu-g++ >/dev/null && command -v qemu-s390x >/dev/null; then
  scripts/test-s390x.sh
else
  skipped+=("s390x: needs g++-s390x-linux-gnu and qemu-user")
fi

echo "== clang-format"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  skipped+=("format check: needs clang-format")
fi

for reason in "${skipped[@]}"; do echo "skipped: $reason"; done
echo "all tests passed"
