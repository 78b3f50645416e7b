#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (address and undefined-behaviour
# sanitizers on), fuzzes the load, the scan and the save for SECONDS
# (default 60), starting from the committed seed corpus in fuzz/corpus, then
# the reading of a list's text (slist import) for half as long, from
# fuzz/text_corpus. New inputs go to build-fuzz/corpus and
# build-fuzz/text_corpus, not into the committed corpora; a crash leaves its
# input as build-fuzz/crash-*.
#
#   scripts/fuzz.sh            a one-minute run, as CI does
#   scripts/fuzz.sh 3600       a long run
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDEDUP_FUZZ=ON -DDEDUP_TESTS=OFF -DDEDUP_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target list_fuzzer list_text_fuzzer -j "$(nproc)"
mkdir -p build-fuzz/corpus build-fuzz/text_corpus
cd build-fuzz
bin/list_fuzzer -max_total_time="$seconds" -max_len=20000 -print_final_stats=1 corpus ../fuzz/corpus
# Room for a whole list's text, some 60 KB.
bin/list_text_fuzzer -max_total_time="$((seconds / 2))" -max_len=80000 -print_final_stats=1 \
  text_corpus ../fuzz/text_corpus
