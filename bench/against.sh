#!/usr/bin/env bash
# Measures this build's dedup against another dedup binary (an earlier
# build, say) in whole runs, side by side on tmpfs, with bench/whole_run.
#
# The same bytes run a few per cent apart depending on which file they were
# loaded from, so each binary is copied COPIES times to tmpfs and every copy
# of this build is timed against its own copy of the other, in PAIRS
# alternating pairs; a control times the other binary against another copy
# of itself, which shows what the method cannot tell apart. It prints, for
# each input, the median of the copies' ratios (this build / the other) and
# of the controls'.
#
# usage: bench/against.sh OTHER_DEDUP [PAIRS] [COPIES] [OTHER_FILES]
#   OTHER_FILES: that many empty files beside the list (default 0), to show
#   that nothing a run does grows with the size of its directory.
set -euo pipefail
cd "$(dirname "$0")/.."
other=$(realpath "$1")
pairs=${2:-1000}
copies=${3:-6}
crowd=${4:-0}

cmake --preset release >/dev/null
cmake --build --preset release --target dedup -j "$(nproc)" >/dev/null

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/dedup-against.XXXXXX")
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++20 -o "$work/whole_run" bench/whole_run.cpp
mkdir "$work/run" "$work/bin"
for i in $(seq "$copies"); do
  cp build/bin/dedup "$work/bin/this$i"
  cp "$other" "$work/bin/other$i"
done
for i in $(seq "$crowd"); do : >"$work/run/other-file.$i"; done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| input | this build / other (median of $copies copies) | other / other, the control |"
echo "|---|---:|---:|"
for input in distinct same none; do
  ratios=()
  controls=()
  for i in $(seq "$copies"); do
    j=$((i % copies + 1))
    ratios+=("$("$work/whole_run" time "$pairs" "$input" "$work/run" \
      -- "$work/bin/other$i" -- "$work/bin/this$i" | awk '{ print $3 }')")
    controls+=("$("$work/whole_run" time "$pairs" "$input" "$work/run" \
      -- "$work/bin/other$i" -- "$work/bin/other$j" | awk '{ print $3 }')")
  done
  echo "| $input | $(printf '%s\n' "${ratios[@]}" | median)× | $(printf '%s\n' "${controls[@]}" | median)× |"
done
