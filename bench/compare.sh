#!/usr/bin/env bash
# Measures whole runs of dedup side by side with the floor program (bench/
# floor.c: read the list, write a temporary file, sync, rename, sync the
# directory; nothing else) and with floor_checked (bench/floor_checked.c: the
# floor making every system call that dedup's run makes), all linked the way
# dedup is, on four inputs:
#   distinct  1000 used entries, keys 1 to 1000, nothing to remove
#   same      one key in all 1000 entries: 999 report lines, output to a file
#   crafted   1000 keys that share one bucket of dedup's hash under a fixed
#             multiplier, and are evenly spaced under any other: the worst
#             kind of list for the hash
#   none      no list file
# and the first three again with every entry carrying kept and transient
# flags and a stamp, as lists in use do (distinct-flagged, same-flagged,
# crafted-flagged): each save clears the transient ones. Then the sets a
# scan finds hardest (see bench/whole_run.cpp), flagged, against the floor.
# Every program runs with an empty environment (the C library's start-up
# costs about 580 instructions per variable).
#
# First it counts instructions with callgrind: the floors' once (they do not
# vary), dedup's in RUNS runs (its hash draws a multiplier in each process),
# giving the median, the 90th percentile and the largest. A plain static
# floor is counted for reference.
#
# Then it times wall time with `whole_run compare` (bench/whole_run.cpp):
# every program copied afresh, eight times, to the run's own directory on
# tmpfs, the floor twice over (its second set of copies is the control), and
# in each of ROUNDS rounds the next copy of every program run once on every
# input, in a new shuffled order each round and all on one processor, so
# that drift and neighbouring load fall on all alike. It prints each
# program's median per input, its ratio to the floor and to floor_checked,
# and the control's ratio. If the control is not within 2 % of 1.00 on every
# input, it says plainly that the run cannot be trusted, and the script exits
# with status 3 after the table.
#
# usage: bench/compare.sh [ROUNDS] [RUNS]     (defaults: 1000 rounds, 15 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
need cmake make g++ valgrind
need_programs cmake:cmake g++:g++ valgrind:valgrind
rounds=${1:-1000}
runs=${2:-15}

cmake --preset release >/dev/null
cmake --build --preset release --target dedup floor floor_checked plain_floor whole_run \
  -j "$(nproc)" >/dev/null

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/dedup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run" "$work/wall"
dedup=$PWD/build/bin/dedup
floor=$PWD/build/bin/floor
floor_checked=$PWD/build/bin/floor_checked
whole_run=$PWD/build/bin/whole_run

instructions() {  # input program
  rm -f "$work/run/slist.dat"
  [ "$1" = none ] || "$whole_run" input "$1" "$work/run/slist.dat"
  (cd "$work/run" &&
    env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null) |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# "median 90th-percentile largest" of RUNS counts.
spread() {  # input program
  for _ in $(seq "$runs"); do instructions "$1" "$2"; done | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[int((NR * 9 + 9) / 10)], v[NR] }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "Instructions (callgrind):"
echo
echo "| input | floor | floor_checked | dedup (median of $runs) | 90th percentile | largest | dedup / floor | dedup / floor_checked |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for input in distinct same crafted distinct-flagged same-flagged crafted-flagged none; do
  floor_ir=$(instructions "$input" "$floor")
  checked_ir=$(instructions "$input" "$floor_checked")
  read -r dedup_ir dedup_p90 dedup_max < <(spread "$input" "$dedup")
  echo "| $input | $floor_ir | $checked_ir | $dedup_ir | $dedup_p90 | $dedup_max |" \
    "$(ratio "$dedup_ir" "$floor_ir")× | $(ratio "$dedup_ir" "$checked_ir")× |"
done
echo
echo "Plain static floor (static, not PIE), no list file: $(instructions none "$PWD/build/bin/plain_floor") instructions"

echo
echo "The sets a scan finds hardest, flagged (dedup's median of 5):"
echo
echo "| set | dedup | dedup / floor |"
echo "|---|---:|---:|"
floor_ir=$(instructions distinct "$floor")
for set in pairs-far pairs-adjacent alternating every-other-free random random-twice; do
  median_ir=$(runs=5 spread "$set-flagged" "$dedup" | cut -d' ' -f1)
  echo "| $set | $median_ir | $(ratio "$median_ir" "$floor_ir")× |"
done

echo
echo "Wall time (whole_run compare, $rounds rounds):"
echo
status=0
"$whole_run" compare --against floor_checked "$rounds" "$work/wall" \
  distinct,same,crafted,distinct-flagged,same-flagged,crafted-flagged,none floor="$floor" floor_checked="$floor_checked" dedup="$dedup" ||
  status=$?
exit "$status"
