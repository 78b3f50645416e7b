#!/usr/bin/env bash
# Measures this build's dedup against another dedup binary (an earlier
# build, say) in whole runs, with `whole_run compare` (bench/whole_run.cpp).
#
# The same bytes run a few per cent apart depending on which file they were
# loaded from, so both binaries are copied afresh to the run's own directory
# on tmpfs, COPIES times each, and the other binary once more as a control;
# in each of ROUNDS rounds the next copy of each runs once on every input
# (distinct, same, none), in a new shuffled order each round and all on one
# processor. It prints each one's median per input, this build / the other,
# and the control: the other's second set of copies against its first,
# which shows what the method cannot tell apart. If the control is not
# within 2 % of 1.00 on every input, it says plainly that the run cannot be
# trusted, and the script exits with status 3 after the table.
#
# usage: bench/against.sh OTHER_DEDUP [ROUNDS] [COPIES] [OTHER_FILES]
#   ROUNDS: default 1000; COPIES: of each binary, default 8
#   OTHER_FILES: that many empty files beside the list (default 0), to show
#   that nothing a run does grows with the size of its directory.
set -euo pipefail
cd "$(dirname "$0")/.."
other=$(realpath "$1")
rounds=${2:-1000}
copies=${3:-8}
crowd=${4:-0}

cmake --preset release >/dev/null
cmake --build --preset release --target dedup whole_run -j "$(nproc)" >/dev/null

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/dedup-against.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
whole_run=$PWD/build/bin/whole_run
for i in $(seq "$crowd"); do : >"$work/run/other-file.$i"; done

status=0
"$whole_run" compare --copies "$copies" "$rounds" "$work" distinct,same,none \
  other="$other" "this build=$PWD/build/bin/dedup" || status=$?
exit "$status"
