#!/usr/bin/env bash
# The whole test suite:
#   1. an optimized build with warnings as errors: unit, end-to-end, fault
#      campaign, model-check and package tests (the install and programs
#      built against it; the Debian source package built, checked with
#      lintian, built again by reprotest, and its autopkgtest run in a
#      throwaway root), and the microbenchmarks, built only;
#   2. the same tests but the package tests, built with the address and
#      undefined-behaviour sanitizers;
#   3. the optimized build and its tests with Clang;
#   4. a minute and a half of fuzzing (the list, then its text);
#   5. the unit, end-to-end and model tests cross-built for s390x, a
#      big-endian host, under qemu-user;
#   6. the shell scripts checked with shellcheck, and the sources against
#      .clang-format.
# It installs the Debian packages it needs when they are missing, and grants
# the user subordinate ids for the autopkgtest's throwaway root (as root;
# otherwise it prints the command to run). At the end it names every test
# that was skipped, with the reason the test gave; with CI=true any skip
# fails the run. Run one part alone with, for example,
#   ctest --test-dir build-test -L campaign
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
need cmake make g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev nlohmann-json3-dev strace \
  clang-format pkg-config groff-base lintian devscripts g++-s390x-linux-gnu qemu-user \
  e2fsprogs mount shellcheck debhelper dpkg-dev reprotest disorderfs faketime locales-all fakeroot \
  autopkgtest mmdebstrap uidmap bash-completion
need_programs cmake:cmake make:make g++:g++ clang++:clang strace:strace clang-format:clang-format \
  pkg-config:pkg-config groff:groff-base lintian:lintian s390x-linux-gnu-g++:g++-s390x-linux-gnu \
  qemu-s390x:qemu-user mkfs.ext4:e2fsprogs losetup:mount shellcheck:shellcheck \
  dpkg-buildpackage:dpkg-dev dh:debhelper hardening-check:devscripts reprotest:reprotest \
  disorderfs:disorderfs faketime:faketime autopkgtest:autopkgtest mmdebstrap:mmdebstrap \
  newuidmap:uidmap usermod:passwd
need_subordinate_ids
jobs=$(nproc)
skipped=()

# Adds every test that the last ctest run in BUILD_DIR skipped, with the
# reason it gave, to the summary; ctest's log keeps each test's output.
collect_skips() {  # step, build directory
  local line
  while IFS= read -r line; do skipped+=("$1: test $line"); done < <(
    awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3; reason = "" }
         /: Skipped$/ { getline reason }
         /^\[  SKIPPED \] / && name != "" { print name ": " (reason == "" ? "no reason given" : reason); name = "" }' \
      "$2/Testing/Temporary/LastTest.log")
}

run_suite() {  # preset, build directory, extra CMake options...
  local preset=$1 build=$2
  shift 2
  echo "== $preset"
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  collect_skips "$preset" "$build"
}

run_suite tests build-test -DDEDUP_BENCHMARKS=ON
run_suite debug-sanitize build-sanitize

echo "== clang"
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DDEDUP_TESTS=ON \
  -DDEDUP_WERROR=ON >/dev/null
cmake --build build-clang -j "$jobs"
ctest --test-dir build-clang -j "$jobs" --output-on-failure
collect_skips clang build-clang

echo "== fuzzing"
scripts/fuzz.sh 60

echo "== s390x"
scripts/test-s390x.sh
collect_skips s390x build-s390x

echo "== shellcheck"
shellcheck scripts/*.sh scripts/lib/*.sh packaging/tests/*.sh packaging/completions/* bench/*.sh .ci/run \
  debian/tests/dedup-tidies-a-list debian/tests/slist-looks-and-changes \
  debian/tests/build-consumers

echo "== clang-format"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
else
  # A source tarball: the same files, found by name.
  find dedup slist slist_command tool_support testing fuzz bench packaging \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
    -print0 |
    xargs -0 clang-format --dry-run --Werror
fi

for reason in "${skipped[@]}"; do echo "skipped: $reason"; done
if [ ${#skipped[@]} -gt 0 ] && [ "${CI:-}" = true ]; then
  echo "FAILED: with CI=true nothing may be skipped"
  exit 1
fi
echo "all tests passed${skipped:+ (${#skipped[@]} skipped)}"
