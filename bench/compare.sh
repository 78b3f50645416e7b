#!/usr/bin/env bash
# Measures whole runs of dedup side by side with the floor program (bench/
# floor.c: read the list, write a temporary file, sync, rename, sync the
# directory; nothing else), linked the way dedup is, on four inputs:
#   distinct  1000 used entries, keys 1 to 1000, nothing to remove
#   same      one key in all 1000 entries: 999 report lines, output to a file
#   crafted   1000 keys that share one bucket of dedup's hash under a fixed
#             multiplier, and are evenly spaced under any other: the worst
#             kind of list for the hash
#   none      no list file
# Every program runs with an empty environment (the C library's start-up
# costs about 580 instructions per variable). For each input it counts
# instructions with callgrind: the floor's once (it does not vary), dedup's
# in RUNS runs (its hash draws a multiplier in each process), giving the
# median and the largest. Then it times alternating pairs of runs on tmpfs,
# taking medians, so that drift on a noisy machine falls on both alike, and
# prints a Markdown table. A plain static floor is counted for reference, and
# a second table splits the wall time between the save's system calls
# (bench/floor_checked.c makes the same ones) and the rest.
#
# usage: bench/compare.sh [PAIRS] [RUNS]     (defaults: 1000 pairs, 15 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
need cmake make g++ valgrind
need_programs cmake:cmake g++:g++ valgrind:valgrind
pairs=${1:-1000}
runs=${2:-15}

cmake --preset release >/dev/null
cmake --build --preset release --target dedup floor floor_checked -j "$(nproc)" >/dev/null

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/dedup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -static -o "$work/plain-floor" bench/floor.c
c++ -O2 -std=c++20 -o "$work/whole_run" bench/whole_run.cpp
mkdir "$work/run"
dedup=$PWD/build/bin/dedup
floor=$PWD/build/bin/floor
floor_checked=$PWD/build/bin/floor_checked

instructions() {  # input program
  rm -f "$work/run/slist.dat"
  [ "$1" = none ] || "$work/whole_run" input "$1" "$work/run/slist.dat"
  (cd "$work/run" &&
    env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null) |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# "median 90th-percentile largest" of RUNS counts.
spread() {  # input program
  for _ in $(seq "$runs"); do instructions "$1" "$2"; done | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[int((NR * 9 + 9) / 10)], v[NR] }'
}

echo "| input | floor instructions | dedup instructions (median of $runs) | 90th percentile | largest | ratio | floor µs | dedup µs | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
product=1
for input in distinct same crafted none; do
  floor_ir=$(instructions "$input" "$floor")
  read -r dedup_ir dedup_p90 dedup_max < <(spread "$input" "$dedup")
  read -r floor_us dedup_us time_ratio < <("$work/whole_run" time "$pairs" "$input" "$work/run" \
    -- "$floor" -- "$dedup")
  ir_ratio=$(awk -v a="$dedup_ir" -v b="$floor_ir" 'BEGIN { printf "%.2f", a / b }')
  product=$(awk -v p="$product" -v r="$time_ratio" 'BEGIN { print p * r }')
  echo "| $input | $floor_ir | $dedup_ir | $dedup_p90 | $dedup_max | ${ir_ratio}× | $floor_us | $dedup_us | ${time_ratio}× |"
done
awk -v p="$product" -v n="$pairs" \
  'BEGIN { printf "\nWall time, geometric mean of the four ratios: %.3f× (medians of %d alternating pairs each)\n", p ^ (1 / 4), n }'
echo "Plain static floor (cc -O2 -static), no list file: $(instructions none "$work/plain-floor") instructions"

# What the save's checks cost, apart from the rest of dedup's work.
echo
echo "| input | floor_checked / floor | dedup / floor_checked |"
echo "|---|---:|---:|"
for input in distinct none; do
  read -r _ _ checked_ratio < <("$work/whole_run" time "$pairs" "$input" "$work/run" \
    -- "$floor" -- "$floor_checked")
  read -r _ _ rest_ratio < <("$work/whole_run" time "$pairs" "$input" "$work/run" \
    -- "$floor_checked" -- "$dedup")
  echo "| $input | ${checked_ratio}× | ${rest_ratio}× |"
done
