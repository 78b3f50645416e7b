#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimized build
# with warnings as errors, then a build with the address and undefined-
# behaviour sanitizers. Also checks that the sources follow .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_suite() {  # build directory, extra CMake options...
  local dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -DDEDUP_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

run_suite build-test -DCMAKE_BUILD_TYPE=Release -DDEDUP_TESTS=ON
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DDEDUP_TESTS=ON -DDEDUP_SANITIZE=ON

if command -v clang-format >/dev/null; then
  echo "== clang-format"
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
fi
echo "all tests passed"
