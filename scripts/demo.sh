#!/usr/bin/env bash
# Builds dedup and slist and runs dedup on a copy of the sample list in
# demo/, showing its report, its exit status and, through `slist show`, the
# used entries before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
need cmake make g++ nlohmann-json3-dev

cmake --preset release >/dev/null
# Everything a release build makes, so that `cmake --install build` can
# follow a demo.
cmake --build --preset release -j "$(nproc)" >/dev/null

show_records() {  # index, key, flags, stamp and its date of every used entry
  build/bin/slist show "$1"
}

mkdir -p demo
cp examples/slist.dat demo/slist.dat
echo "demo/slist.dat before:"
show_records demo/slist.dat
echo "dedup says:"
status=0
(cd demo && ../build/bin/dedup) || status=$?
echo "exit status $status; demo/slist.dat after:"
show_records demo/slist.dat
exit "$status"
