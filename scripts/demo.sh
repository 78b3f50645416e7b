#!/usr/bin/env bash
# Builds dedup and runs it on a copy of the sample list in demo/, showing its
# report, its exit status and the used records before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
need cmake make g++

cmake --preset release >/dev/null
cmake --build --preset release --target dedup -j "$(nproc)" >/dev/null

show_records() {  # index, key, flags, stamp of every record with a key
  od -A n -t u4 -w12 -v "$1" | awk '$1 != 0 { printf "  entry %3d: key %u, flags 0x%08x, stamp %d\n", NR - 1, $1, $2, ($3 >= 2^31 ? $3 - 2^32 : $3) }'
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
