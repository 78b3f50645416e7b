#!/usr/bin/env bash
# Cross-builds dedup and its tests for s390x, a big-endian host, and runs
# them under qemu-user. The tests check the exact bytes of every file they
# make against little-endian images, so passing here shows that the file
# format does not depend on the host; the last step also compares the list
# that each build writes from the sample.
# Needs Debian's g++-s390x-linux-gnu and qemu-user (.ci/run installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DDEDUP_TESTS=ON -DDEDUP_WERROR=ON >/dev/null
cmake --build build-s390x -j "$jobs"
ctest --test-dir build-s390x -j "$jobs" --output-on-failure -L 'unit|end-to-end|model'

echo "== the same list from the sample on x86-64 and on s390x"
cmake --preset release >/dev/null
cmake --build --preset release --target dedup -j "$jobs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/native" "$work/s390x"
cp examples/slist.dat "$work/native/"
cp examples/slist.dat "$work/s390x/"
(cd "$work/native" && "$OLDPWD/build/bin/dedup" >report)
(cd "$work/s390x" && qemu-s390x -L /usr/s390x-linux-gnu "$OLDPWD/build-s390x/bin/dedup" >report)
cmp "$work/native/slist.dat" "$work/s390x/slist.dat"
cmp "$work/native/report" "$work/s390x/report"
echo "identical: $(md5sum <"$work/native/slist.dat" | cut -c1-32)"
