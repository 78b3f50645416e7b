#!/usr/bin/env bash
# Measures whole runs of dedup side by side with the floor program (bench/
# floor.c: read the list, write a temporary file, sync, rename, sync the
# directory; nothing else) on three inputs:
#   distinct  1000 used entries with distinct keys: the full 499,500-pair scan
#   same      one key in all 1000 entries: 999 report lines, output to a file
#   none      no list file
# For each it counts instructions with callgrind (exact and repeatable) and
# times alternating pairs of runs on tmpfs (medians), then prints the ratios
# dedup / floor as a Markdown table.
#
# usage: bench/compare.sh [PAIRS]     (default 1000 pairs per input)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-1000}

cmake --preset release >/dev/null
cmake --build --preset release --target dedup -j "$(nproc)" >/dev/null

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/dedup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -static -o "$work/floor" bench/floor.c
c++ -O2 -std=c++20 -o "$work/whole_run" bench/whole_run.cpp
mkdir "$work/run"
dedup=$PWD/build/bin/dedup

instructions() {  # input program
  rm -f "$work/run/slist.dat"
  [ "$1" = none ] || "$work/whole_run" input "$1" "$work/run/slist.dat"
  (cd "$work/run" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null) |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

echo "| input | floor instructions | dedup instructions | ratio | floor µs | dedup µs | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|"
product=1
for input in distinct same none; do
  floor_ir=$(instructions "$input" "$work/floor")
  dedup_ir=$(instructions "$input" "$dedup")
  read -r floor_us dedup_us time_ratio < <("$work/whole_run" time "$pairs" "$input" "$work/run" \
    -- "$work/floor" -- "$dedup")
  ir_ratio=$(awk -v a="$dedup_ir" -v b="$floor_ir" 'BEGIN { printf "%.2f", a / b }')
  product=$(awk -v p="$product" -v r="$time_ratio" 'BEGIN { print p * r }')
  echo "| $input | $floor_ir | $dedup_ir | ${ir_ratio}× | $floor_us | $dedup_us | ${time_ratio}× |"
done
awk -v p="$product" -v n="$pairs" \
  'BEGIN { printf "\nWall time, geometric mean of the three ratios: %.3f× (medians of %d alternating pairs each)\n", p ^ (1 / 3), n }'
